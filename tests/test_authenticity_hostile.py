"""Capture-record functions given keys and values whose __eq__, __hash__,
__str__ or __iter__ change the containers in play: the caller's, and,
found through the garbage collector, the module's own tables and record
copies. Each call returns or raises, and the interpreter survives a forced
collection afterwards."""
import gc
import json
import re

import pytest

from capture_records import Device, body_1, body_2, chain, sign
from conftest import assert_survived, run_hostile_child

import vantiro.core.authenticity as auth

DEVICE = Device()
HEX64 = re.compile(r"[0-9a-f]{64}\Z")


def is_table(obj):
    """The module's working tables, as the garbage collector shows them: per
    number (int keys, dict values) and per record hash (hex keys)."""
    if isinstance(obj, dict) and obj:
        keys = list(obj)
        if all(type(k) is int for k in keys) and all(isinstance(v, dict) for v in obj.values()):
            return True
        return all(isinstance(k, str) and HEX64.match(k) for k in keys)
    return False


def is_record(obj):
    """A capture record, its blackboard or its gps object (the caller's or
    a copy the module made)."""
    if isinstance(obj, dict) and obj:
        keys = list(obj)
        record = "device_key_id" in obj and "sig" in obj
        blackboard = "station" in obj and "sketch_sha256" in obj
        gps = set(keys) <= {"lat", "lon", "acc_m"}
        return record or blackboard or gps
    return False


class Harm:
    """What a hostile object does when one of its methods runs."""

    def __init__(self, how):
        self.how = how
        self.caller = []        # the caller's containers
        self.runs = 0
        self.armed = False
        self.older = set()      # ids of objects that others own

    def arm(self):
        """From now on: harm the caller's containers and whatever the call
        makes, never objects that existed before it (other tests' data)."""
        mine = {id(c) for c in self.caller}
        self.older = {id(o) for o in gc.get_objects()} - mine
        self.armed = True

    def __call__(self):
        if not self.armed:
            return
        self.runs += 1
        # Harm now and then through the whole call, then let it finish.
        if self.runs % 5 or self.runs > 300:
            return
        if self.how == "caller":
            for c in self.caller:
                c.clear()
        elif self.how in ("tables", "records"):
            found = is_table if self.how == "tables" else is_record
            for obj in gc.get_objects():
                if id(obj) not in self.older and found(obj):
                    obj.clear()
        elif self.how == "grow":
            for c in self.caller:
                if isinstance(c, list):
                    c.extend([{}] * 100)
                elif isinstance(c, dict):
                    for i in range(30):
                        c[f"k{i}"] = i


def key_class(method, harm):
    class Key(str):
        pass

    if method == "__eq__":
        def __eq__(self, other):
            harm()
            return str.__eq__(self, other)
        Key.__eq__ = __eq__
        Key.__hash__ = str.__hash__
    elif method == "__hash__":
        def __hash__(self):
            harm()
            return str.__hash__(self)
        Key.__hash__ = __hash__
    elif method == "__str__":
        def __str__(self):
            harm()
            return str.__str__(self)
        Key.__str__ = __str__
    elif method == "__iter__":
        def __iter__(self):
            harm()
            return str.__iter__(self)
        Key.__iter__ = __iter__
    return Key


def dict_class(method, harm):
    class Record(dict):
        pass

    def hurt(name):
        base = getattr(dict, name)

        def method_(self, *args):
            harm()
            return base(self, *args)
        return method_

    if method == "__iter__":
        Record.__iter__ = hurt("__iter__")
        Record.keys = hurt("keys")
        Record.items = hurt("items")
    elif method == "__eq__":
        Record.__contains__ = hurt("__contains__")
        Record.get = hurt("get")
    elif method in ("__hash__", "__str__"):
        Record.__getitem__ = hurt("__getitem__")
        Record.__len__ = hurt("__len__")
    return Record


def hostile_records(method, harm, profile):
    """Signed records whose keys, blackboard and gps are hostile, in the
    forms the device signed (the canonical bytes only see characters)."""
    Key, Record = key_class(method, harm), dict_class(method, harm)
    body = body_1 if profile == 1 else body_2
    out, prev = [], None
    for seq in (1, 2, 3, 5):
        plain = sign(body(DEVICE, seq, prev if seq > 1 else None,
                          gps={"lat": "35.6", "lon": "139.7", "acc_m": "5"}), DEVICE)
        prev = auth.record_sha256(plain)
        record = Record({Key(k): v for k, v in plain.items()})
        record[Key("blackboard")] = Record({Key(k): v for k, v in plain["blackboard"].items()})
        record[Key("gps")] = Record({Key(k): v for k, v in plain["gps"].items()})
        out.append(record)
    return out


CALLS = {
    "verify_capture_chain": lambda rs: auth.verify_capture_chain(rs),
    "verify_capture_chain large": lambda rs: auth.verify_capture_chain(rs * 20 + chain(DEVICE, 40)),
    "_verify_capture": lambda rs: [auth._verify_capture(r) for r in rs],
    "_verify_capture pinned": lambda rs: [auth._verify_capture(r, "0" * 64, "1" * 64, True, {DEVICE.kid: DEVICE.b64})
                                          for r in rs],
    "verify_capture_record": lambda rs: [auth.verify_capture_record(r, b"x", b"y", DEVICE.der) for r in rs],
    "_capture_structure": lambda rs: [auth._capture_structure(r) for r in rs],
    "_capture_structure_2": lambda rs: [auth._capture_structure_2(r) for r in rs],
    "_capture_structure_3": lambda rs: [auth._capture_structure_3(r) for r in rs],
    "canonical_bytes": lambda rs: [auth.canonical_bytes(r) for r in rs],
    "canonical_text": lambda rs: [auth.canonical_text([r, {"x": r}]) for r in rs],
    "_check_canonical": lambda rs: [auth._check_canonical(r, "$") for r in rs],
    "record_sha256": lambda rs: [auth.record_sha256(r) for r in rs],
    "sign_record": lambda rs: [auth.sign_record(r, DEVICE.key) for r in rs],
    "verify_record_signature": lambda rs: [auth.verify_record_signature(r, DEVICE.key.public_key()) for r in rs],
    "_sig_is_high_s": lambda rs: [auth._sig_is_high_s(r) for r in rs],
}


METHODS = ["__eq__", "__hash__", "__str__", "__iter__"]
# Emptying the module's tables is tried where the module keeps tables: the
# chain and the verification.
CASES = [(name, method, how, profile) for name in CALLS for method in METHODS for how in ("caller", "grow")
         for profile in (1, 2)]
CASES += [(name, method, how, 1) for name in list(CALLS)[:5] for method in METHODS for how in ("tables", "records")]


@pytest.mark.parametrize("name, method, how, profile", CASES)
def test_hostile_keys_and_values(name, method, how, profile):
    harm = Harm(how)
    records = hostile_records(method, harm, profile)
    harm.caller = [records] + records + [r["blackboard"] for r in records]
    harm.arm()
    try:
        CALLS[name](records)
    except Exception:
        pass                # refusing is fine; crashing is not
    del records, harm.caller
    gc.collect()


class Loud:
    """A value whose text form and iteration change the caller's list."""

    def __init__(self, victim):
        self.victim = victim

    def __str__(self):
        self.victim.clear()
        return "loud"

    def __iter__(self):
        self.victim.clear()
        return iter(())

    def __getitem__(self, index):
        self.victim.clear()
        return "?"


def test_replaced_verification_with_hostile_fields(monkeypatch):
    records = chain(DEVICE, 3) + ["{", 7]
    verdict = auth.CaptureVerification(structure_ok=True)
    verdict.seq = Loud(records)
    verdict.device_key_id = Loud(records)
    verdict.problems = Loud(records)
    monkeypatch.setattr(auth, "_verify_capture", lambda record: verdict)
    try:
        auth.verify_capture_chain(list(records))
    except Exception:
        pass
    gc.collect()


def test_hostile_error_text_from_a_replaced_reader(monkeypatch):
    victims = []
    older = set()

    class Refusal(ValueError):
        def __str__(self):
            for obj in gc.get_objects():
                if id(obj) not in older and (is_table(obj) or is_record(obj)):
                    obj.clear()
            victims.clear()
            return "refused"

    def reader(text):
        raise Refusal()

    monkeypatch.setattr(auth, "parse_record", reader)
    texts = [json.dumps(r) for r in chain(DEVICE, 3)] * 30
    victims.extend(texts)
    older.update(id(o) for o in gc.get_objects())
    result = auth.verify_capture_chain(texts)
    assert result.invalid[0] == "記録1: 読み取れません（refused）"
    gc.collect()


def test_hostile_chain_properties():
    harm = Harm("caller")

    class Seqs(list):
        def __iter__(self):
            harm()
            return list.__iter__(self)

    record = auth.DeviceChain("k" * 16, Seqs([1]), Seqs([(2, 3)]), Seqs([4]), Seqs([5]), Seqs([6]))
    harm.caller = [record.gaps, record.forks, record.breaks, record.order]
    harm.arm()
    result = auth.ChainVerification({"k": record}, Seqs(["line"]), {})
    for read in (lambda: record.problems, lambda: record.missing_count, lambda: record.ok,
                 lambda: result.ok, lambda: result.problems):
        try:
            read()
        except Exception:
            pass
    gc.collect()


FILING = r'''
import gc, sys
sys.path.insert(0, sys.argv[1])
from capture_records import Device, chain
import vantiro.core.authenticity as auth

device = Device()
on = False


class Key(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        if on:      # empty the chain's per-number tables while it files a record
            for obj in gc.get_objects():
                if isinstance(obj, dict) and obj and all(type(k) is int for k in obj) \
                        and all(isinstance(v, dict) for v in obj.values()):
                    obj.clear()
        return str.__eq__(self, other)


records = [{Key(k) if k == "prev_record_sha256" else k: v for k, v in r.items()} for r in chain(device, 30)]
for _ in range(30):
    on = True
    result = auth.verify_capture_chain(records)
    on = False
    junk = [dict(a=i) for i in range(1000)]
    gc.collect()
assert isinstance(result, auth.ChainVerification) and not result.invalid
print("ok")
'''


def test_chain_files_records_while_its_tables_are_emptied():
    # In a fresh interpreter with the debugging allocator, so that a freed
    # table is noticed at once.
    import os
    import subprocess
    import sys
    from pathlib import Path

    root = Path(__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONMALLOC="malloc_debug",
               PYTHONPATH=str(root / "python") + os.pathsep + os.environ.get("PYTHONPATH", ""))
    run = subprocess.run([sys.executable, "-c", FILING, str(root / "tests")], capture_output=True, text=True,
                         env=env, timeout=300)
    assert (run.returncode, run.stdout.strip()) == (0, "ok"), run.stderr[-2000:]


# -- PC keys, import ledger, verification and reports ------------------------------
#
# Their functions run in a child interpreter with the debug allocator
# (ledger_hostile_child.py), with hostile ids, texts, records and a host store
# whose every answer is hostile. Which functions need a case is read from the
# module itself: every native function bound from the key folder's `_keys_dir`
# on (the module binds its parts in order), and the native properties and
# methods of the records bound there, so that a function added later fails
# the coverage check until it has a case.

def ledger_and_report_functions():
    native = type(auth.verify_ledger)
    names = list(vars(auth))
    out = set()
    for name in names[names.index("_keys_dir"):]:
        value = getattr(auth, name)
        if type(value) is native:
            out.add(name)
        elif isinstance(value, type) and value.__module__ == auth.__name__:
            for attr, member in vars(value).items():
                fn = member.fget if isinstance(member, property) else member
                if type(fn) is native:
                    out.add(f"{name}.{attr}")
    return out


def run_ledger_child(tmp_path, *args, malloc="debug", timeout=600):
    return run_hostile_child("ledger_hostile_child.py", tmp_path, tmp_path, *args, malloc=malloc, timeout=timeout)


def test_every_ledger_and_report_function_has_a_hostile_case(tmp_path):
    done = run_ledger_child(tmp_path, "--names", malloc="malloc", timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    covered = set(done.stdout.split())
    wanted = ledger_and_report_functions()
    # The namespace reading itself finds the records' methods and the last function.
    assert {"verify_ledger", "write_report_pdf", "LedgerVerification.summary",
            "ReportPageContext.draw_header"} <= wanted
    assert covered == wanted, (sorted(wanted - covered), sorted(covered - wanted))


def test_ledger_and_report_functions_survive_hostile_objects(tmp_path):
    assert_survived(run_ledger_child(tmp_path))


# -- What the import ledger signs ----------------------------------------------
#
# In a child under the debug allocator (ledger_writes_child.py): host values
# that read differently at each look are read once, and the ledger stores
# only what verify_ledger reads back clean; anything else is refused with
# nothing stored. A finaliser that signs while the key memo evicts its key
# object signs with the key object it passes.

REFUSED = {"rows": 0, "head": False, "clean": True}
STORED = {"refused": None, "rows": 1, "head": True, "clean": True}
WRITES = {
    "twin keys": dict(REFUSED, refused="ValueError: キーが重複しています: $.basis.a"),
    "items() repeats a key": dict(REFUSED, refused="ValueError: キーが重複しています: $.basis.a"),
    "items() small, then deep": dict(REFUSED, refused="ValueError: basis が import / backfill ではありません"),
    "items() deep, then small": dict(REFUSED, refused="ValueError: 入れ子が深すぎます: " + ("$.basis.a" + "[0]" * 64)[:80]),
    "replace() gives twin keys": dict(REFUSED, refused="ValueError: file_rel が文字列ではありません"),
    "_norm_rel gives a text subclass": dict(REFUSED, refused="ValueError: file_rel が文字列ではありません"),
    "plain values": STORED,
    "plain values, public": STORED,
    "subclassed texts and numbers": STORED,
    "subclassed texts, public": STORED,
}


def child_outcomes(tmp_path, group):
    lines = assert_survived(run_hostile_child("ledger_writes_child.py", tmp_path, tmp_path, group))
    return {name: json.loads(outcome) for name, outcome in
            (line[5:].split("\t") for line in lines if line.startswith("DONE "))}


def test_the_ledger_stores_only_what_it_reads_back_clean(tmp_path):
    assert child_outcomes(tmp_path, "writes") == WRITES


def test_a_key_evicted_from_the_memo_never_signs_for_another(tmp_path):
    assert child_outcomes(tmp_path, "eviction") == {
        "eviction": {"appended": 1, "under the key passed": [True], "under the evicted key": [False]}}
