"""Runs the import-ledger writer with host values that read differently from
one look to the next, and a key memo whose eviction runs a key's finaliser.

Usage: python ledger_writes_child.py TMPDIR GROUP, GROUP being "writes" or
"eviction". Prints "CASE <name>" before each case and "DONE <name>\t<json>"
after it (the outcome), then "SURVIVED" after a final gc.collect().

writes: each case appends one event to a fresh ledger whose PC key is
registered; the outcome is the refusal ("Type: message", or null), the
number of rows stored and whether verify_ledger then finds the ledger clean.
eviction: key objects delegating to real keys fill the native key memo; the
oldest one's finaliser appends an event with another key object while a
ninth key evicts it; the outcome says under which key that event verifies.
"""
import abc
import gc
import json
import os
import sys

from cryptography.hazmat.primitives.asymmetric import ec

from vantiro.core import authenticity as au
from vantiro.core import paths
from vantiro.core.database import Database

HEX = "a" * 64


class K(str):
    """A text equal only to itself: two of one spelling are two dict keys."""

    def __eq__(self, other):
        return self is other

    def __hash__(self):
        return id(self)


class Text(str):
    pass


class Number(int):
    pass


class RepeatedItems(dict):
    def items(self):
        return [("a", 1), ("a", 2)]


def nested(levels):
    value = 0
    for _ in range(levels):
        value = [value]
    return value


class Changing(dict):
    """items(): the first answer on the first call, the second on later ones."""

    def __init__(self, first, later):
        super().__init__(a=1)
        self.answers = [first, later]
        self.calls = 0

    def items(self):
        self.calls += 1
        return self.answers[0 if self.calls == 1 else 1]


class Rel(str):
    """A relative path whose replace() gives a dict of twin keys."""

    def replace(self, *args):
        return {K("a"): 1, K("a"): 2}


def direct(basis=au.BASIS_IMPORT, rel="a.jpg", sha=HEX, composite=None, photo_id=1):
    return lambda db, key: au._append_event(db, key, photo_id, rel, sha, basis, composite_sha256=composite)


def public(rel="b.jpg", sha=HEX, photo_id=99):
    return lambda db, key: au.append_import_record(db, key, photo_id, rel, sha)


def text_subclass_from_norm_rel(db, key):
    real = au._norm_rel
    au._norm_rel = lambda rel: Text(real(rel))
    try:
        return au.append_import_record(db, key, 99, "c.jpg", HEX)
    finally:
        au._norm_rel = real


WRITES = {
    "twin keys": direct(basis={K("a"): 1, K("a"): 2}),
    "items() repeats a key": direct(basis=RepeatedItems(a=1)),
    "items() small, then deep": direct(basis=Changing([("a", 1)], [("a", nested(100))])),
    "items() deep, then small": direct(basis=Changing([("a", nested(100))], [("a", 1)])),
    "replace() gives twin keys": public(rel=Rel("b.jpg")),
    "_norm_rel gives a text subclass": text_subclass_from_norm_rel,
    "plain values": direct(),
    "plain values, public": public(),
    "subclassed texts and numbers": direct(basis=K("import"), rel=Text("p\\q.jpg"), sha=Text(HEX),
                                           composite=Text("b" * 64), photo_id=Number(5)),
    "subclassed texts, public": public(rel=Text("d\\e.jpg"), sha=Text(HEX), photo_id=Number(6)),
}


def run_write(name, tmp):
    db = Database(os.path.join(tmp, f"w{len(os.listdir(tmp))}.db"))
    try:
        au.ensure_schema(db)
        key = au.import_ledger_key(db)
        db.conn.execute("BEGIN")
        try:
            WRITES[name](db, key)
            refused = None
        except Exception as e:   # the outcome is printed, the test judges it
            refused = f"{type(e).__name__}: {e}"
        db.conn.commit()
        rows = db.conn.execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0]
        head = db.get_meta("auth_ledger_head")
        result = au.verify_ledger(db)
        return {"refused": refused, "rows": rows, "head": head is not None,
                "clean": result.ok and not result.bad and not result.problems}
    finally:
        db.close()


class Delegating(ec.EllipticCurvePrivateKey):
    """A key object that the memo accepts, delegating to a real key; its
    finaliser runs `on_drop`."""

    def __init__(self, real, on_drop=None):
        self._real = real
        self.on_drop = on_drop

    def __del__(self):
        if self.on_drop is not None:
            self.on_drop()


def _delegate(name):
    if isinstance(getattr(ec.EllipticCurvePrivateKey, name), property):
        return property(lambda self: getattr(self._real, name))
    return lambda self, *args, **kwargs: getattr(self._real, name)(*args, **kwargs)


for _name in ec.EllipticCurvePrivateKey.__abstractmethods__:
    setattr(Delegating, _name, _delegate(_name))
abc.update_abstractmethods(Delegating)


def run_eviction(tmp):
    def fresh(name):
        db = Database(os.path.join(tmp, name))
        au.ensure_schema(db)
        db.conn.execute("BEGIN")
        return db

    db, other = fresh("memo.db"), fresh("other.db")
    second_real, victim_real = (ec.generate_private_key(ec.SECP256R1()) for _ in range(2))
    second = Delegating(second_real)
    appended = []
    victim = Delegating(victim_real, lambda: appended.append(
        au._append_event(other, second, 500, "x.jpg", HEX, au.BASIS_IMPORT)))
    # The victim is the oldest entry, `second` the next; six more fill the memo.
    au._append_event(db, victim, 1, "v.jpg", HEX, au.BASIS_IMPORT)
    au._append_event(db, second, 2, "s.jpg", HEX, au.BASIS_IMPORT)
    fillers = [ec.generate_private_key(ec.SECP256R1()) for _ in range(6)]
    for i, k in enumerate(fillers):
        au._append_event(db, k, 10 + i, "f.jpg", HEX, au.BASIS_IMPORT)
    del victim   # the memo holds the last reference now
    au._append_event(db, ec.generate_private_key(ec.SECP256R1()), 20, "n.jpg", HEX, au.BASIS_IMPORT)
    texts = [r[0] for r in other.conn.execute("SELECT event_json FROM import_ledger ORDER BY seq")]
    events = [au.parse_record(t) for t in texts]
    outcome = {"appended": len(appended),
               "under the key passed": [au.verify_record_signature(e, second_real.public_key()) for e in events],
               "under the evicted key": [au.verify_record_signature(e, victim_real.public_key()) for e in events]}
    other.conn.rollback()
    db.conn.rollback()
    other.close()
    db.close()
    return outcome


def main():
    tmp, group = sys.argv[1], sys.argv[2]
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    folder = os.path.join(tmp, "stores")
    os.makedirs(folder, exist_ok=True)
    cases = {name: (lambda n=name: run_write(n, folder)) for name in WRITES} if group == "writes" \
        else {"eviction": lambda: run_eviction(folder)}
    for name, run in cases.items():
        print("CASE " + name, flush=True)
        print("DONE " + name + "\t" + json.dumps(run(), ensure_ascii=False), flush=True)
    gc.collect()
    print("SURVIVED", flush=True)


if __name__ == "__main__":
    main()
