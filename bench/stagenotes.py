"""Step-notes reading against the raw work it must do, as ratios in one run.

1. Archive read: `_read_archive` of a large archive (notes for all 73 built-in
   templates, several MB of payload) against the bare steps done with the
   interpreter's own tools: HMAC-SHA256, SHAKE256 keystream XOR, zlib
   decompress and json.loads. Ratio < 1 means the module is faster.
2. Memo hit: `load` of a notes file already read (a status query and a copy
   of the normal form) against copy.deepcopy of that normal form alone.
3. `detail_for` of every step of a large template against json.loads of its
   notes file once per step (what a lookup without the memo would cost).
Each figure is the best of several alternating rounds.
"""
from __future__ import annotations

import copy
import hashlib
import hmac
import json
import os
import sys
import tempfile
import time
import zlib

from vantiro.core import procedures, stagenotes as sn

ROUNDS = 5


def notes_for(spec) -> dict:
    steps = {}
    for i, step in enumerate(spec.steps):
        steps[step.name] = {
            "purpose": f"{step.name}の状況を記録する。" * 3,
            "timing": "施工の各段階で。", "tools": ["スタッフ", "リボンロッド", "小黒板"],
            "board": ["工事名", "測点", "設計値", "実測値"], "mistakes": ["数値が読めない"] * 3,
            "procedure": [{"no": k + 1, "title": f"手順{k + 1}", "do": "確認する。" * 10, "shoot": "撮影する。" * 5,
                           "source": ["s1", "s2"]} for k in range(6)],
            "criteria": [{"item": f"項目{k}", "standard": "±50 mm", "ng": "再施工。" * 5,
                          "basis": ("建築", "土木", "共通")[k % 3], "source": ["s3"]} for k in range(5)],
        }
    return {"format": "vantiro-stagenotes", "version": 1, "template_key": spec.key, "steps": steps,
            "sources": [{"id": f"s{k}", "title": f"基準{k}", "section": "1章"} for k in range(1, 6)]}


def best(fn, rounds=ROUNDS) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def raw_archive_read(data: bytes):
    magic, tag, body = data[:5], data[5:37], data[37:]
    if not hmac.compare_digest(hmac.new(sn._ARCHIVE_KEY, magic + body, hashlib.sha256).digest(), tag):
        raise SystemExit("tag")
    pad = hashlib.shake_256(sn._ARCHIVE_KEY + b"VTSN:notes").digest(len(body))
    stream = (int.from_bytes(body, "little") ^ int.from_bytes(pad, "little")).to_bytes(len(body), "little")
    return json.loads(zlib.decompress(stream).decode("utf-8"))


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "stagenotes")
        os.mkdir(folder)
        for spec in procedures.BUILTIN_TEMPLATES:
            with open(os.path.join(folder, spec.key + ".json"), "w", encoding="utf-8") as f:
                json.dump(notes_for(spec), f, ensure_ascii=False)
        archive = os.path.join(tmp, "stagenotes.bin")
        sn.build_archive(archive, folder)
        data = open(archive, "rb").read()
        payload_size = len(zlib.decompress(sn._transform(data[37:])))

        def ours():
            st = os.stat(archive)
            # A new memo key each time: the archive is read and authenticated anew.
            ours.n += 1
            assert sn._read_archive(archive, st.st_mtime_ns + ours.n, st.st_size) is not None
        ours.n = 0
        t_ours, t_raw = [], []
        for _ in range(ROUNDS):
            t_ours.append(best(ours, 1))
            t_raw.append(best(lambda: raw_archive_read(data), 1))
        print(f"archive read: {len(data) / 1e6:.2f} MB file, {payload_size / 1e6:.2f} MB payload; "
              f"_read_archive {min(t_ours) * 1e3:.1f} ms, interpreter's steps {min(t_raw) * 1e3:.1f} ms, "
              f"ratio {min(t_ours) / min(t_raw):.2f}")

        sn.DETAIL_DIR = folder
        big = max(procedures.BUILTIN_TEMPLATES, key=lambda s: len(s.steps))
        normal = sn.load(big.key)
        n = 200
        t_load = best(lambda: [sn.load(big.key) for _ in range(n)]) / n
        t_copy = best(lambda: [copy.deepcopy(normal) for _ in range(n)]) / n
        print(f"memo hit: load('{big.key}') {t_load * 1e6:.0f} us, copy.deepcopy of its normal form "
              f"{t_copy * 1e6:.0f} us, ratio {t_load / t_copy:.2f}")

        path = os.path.join(folder, big.key + ".json")
        names = [s.name for s in big.steps]
        t_detail = best(lambda: [sn.detail_for(big.key, name) for name in names])
        t_parse = best(lambda: [json.loads(open(path, encoding="utf-8").read()) for _ in names])
        print(f"detail_for over {len(names)} steps of '{big.key}': {t_detail * 1e3:.1f} ms, "
              f"json.loads of the file per step {t_parse * 1e3:.1f} ms, ratio {t_detail / t_parse:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
