"""Device chain verification on crafted chains."""
import inspect
import json

import pytest

from capture_records import HEX_A, Device, body_1, chain, record_hash, sign

import vantiro.core.authenticity as auth

DEVICE = Device()
OTHER = Device()
K8 = DEVICE.kid[:8]
T0 = "2024-05-01T10:00:00+09:00"


def notes_of(result, record):
    return result.notes.get(record_hash(record), [])


def gap_note(rng, count):
    return ("note", "gap", f"直前の連番 {rng}（{count}枚）が取込先PCにありません（端末で削除または未転送）")


BREAK = ("suspect", "break", "直前の撮影記録と連結しません（直前の記録の差し替えの可能性）")
ORDER = ("suspect", "order", "撮影日時が撮影順（連番）と逆行しています（端末時計の変更・ずれの可能性）")


def fork_note(s):
    return ("suspect", "fork", f"同じ端末・同じ連番（{s}）に内容の異なる記録があります（差し替えの可能性）")


def test_records_and_signature():
    assert list(inspect.signature(auth.verify_capture_chain).parameters) == ["records"]
    chain_record = auth.DeviceChain("k")
    assert (chain_record.seqs, chain_record.gaps, chain_record.ok, chain_record.missing_count) == ([], [], True, 0)
    with pytest.raises(TypeError):
        auth.DeviceChain()
    result = auth.ChainVerification()
    assert (result.devices, result.invalid, result.notes, result.ok, result.problems) == ({}, [], {}, True, [])
    result._note("h", "note", "gap", "t")
    result._note(rec_hash="h", severity="suspect", kind="fork", text="u")
    assert result.notes == {"h": [("note", "gap", "t"), ("suspect", "fork", "u")]}
    assert auth.ChainVerification().notes == {}


def test_no_records():
    result = auth.verify_capture_chain([])
    assert (result.devices, result.invalid, result.notes, result.ok, result.problems) == ({}, [], {}, True, [])


def test_whole_chain_is_ok():
    records = chain(DEVICE, 5)
    result = auth.verify_capture_chain(iter(records))
    assert list(result.devices) == [DEVICE.kid]
    assert result.devices[DEVICE.kid] == auth.DeviceChain(DEVICE.kid, [1, 2, 3, 4, 5])
    assert (result.ok, result.notes, result.invalid) == (True, {}, [])


def test_same_record_twice_counts_once():
    records = chain(DEVICE, 2)
    result = auth.verify_capture_chain([records[0], json.dumps(records[0]), records[1],
                                        json.dumps(records[1]).encode()])
    assert result.devices[DEVICE.kid].seqs == [1, 2]
    assert (result.devices[DEVICE.kid].forks, result.ok) == ([], True)


def test_leading_gap():
    records = chain(DEVICE, 2, first=3)
    result = auth.verify_capture_chain(records)
    device = result.devices[DEVICE.kid]
    assert (device.gaps, device.missing_count, device.breaks) == ([(1, 2)], 2, [])
    assert notes_of(result, records[0]) == [gap_note("1〜2", 2)]
    assert notes_of(result, records[1]) == []
    assert device.problems == [f"端末 {K8}: 連番 1〜2 が欠番（2枚・端末で削除または未転送）"]
    assert result.ok is False


def test_one_and_several_missing():
    records = chain(DEVICE, 9)
    kept = [records[0], records[1], records[3], records[7], records[8]]     # 1, 2, 4, 8, 9
    result = auth.verify_capture_chain(kept)
    device = result.devices[DEVICE.kid]
    assert device.gaps == [(3, 3), (5, 7)]
    assert device.missing_count == 4
    assert notes_of(result, records[3]) == [gap_note("3", 1)]
    assert notes_of(result, records[7]) == [gap_note("5〜7", 3)]
    assert device.problems == [f"端末 {K8}: 連番 3 が欠番（1枚・端末で削除または未転送）",
                               f"端末 {K8}: 連番 5〜7 が欠番（3枚・端末で削除または未転送）"]
    # Number 4 and 8 have no predecessor present: they are not link-tested.
    assert device.breaks == []


def test_huge_jump_costs_nothing_and_is_exact():
    first = sign(body_1(DEVICE, seq=1), DEVICE)
    far = sign(body_1(DEVICE, seq=10**30, prev=HEX_A), DEVICE)
    result = auth.verify_capture_chain([far, first])
    device = result.devices[DEVICE.kid]
    assert device.gaps == [(2, 10**30 - 1)]
    assert device.missing_count == 10**30 - 2
    assert notes_of(result, far) == [gap_note(f"2〜{10**30 - 1}", 10**30 - 2)]


def test_fork_with_links_to_either_branch():
    base = chain(DEVICE, 3)
    fork_a = base[1]
    fork_b = sign(body_1(DEVICE, seq=2, prev=record_hash(base[0]), captured_at="2024-05-01T10:20:31+09:00"), DEVICE)
    to_b = sign(body_1(DEVICE, seq=3, prev=record_hash(fork_b)), DEVICE)
    result = auth.verify_capture_chain([base[0], fork_a, fork_b, base[2], to_b])
    device = result.devices[DEVICE.kid]
    assert (device.forks, device.breaks, device.seqs) == ([2, 3], [], [1, 2, 3])
    assert notes_of(result, fork_a) == [fork_note(2)]
    assert notes_of(result, fork_b) == [fork_note(2)]
    assert notes_of(result, base[2]) == [fork_note(3)]
    assert notes_of(result, to_b) == [fork_note(3)]
    assert device.problems == [f"端末 {K8}: 連番 2 に内容の異なる記録が複数あります（差し替えの可能性）",
                               f"端末 {K8}: 連番 3 に内容の異なる記録が複数あります（差し替えの可能性）"]


def test_fork_then_links_pass():
    base = chain(DEVICE, 2)
    other_2 = sign(body_1(DEVICE, seq=2, prev=record_hash(base[0]), captured_at="2024-05-01T10:20:31+09:00"), DEVICE)
    three = sign(body_1(DEVICE, seq=3, prev=record_hash(other_2)), DEVICE)
    result = auth.verify_capture_chain([base[0], base[1], other_2, three])
    assert (result.devices[DEVICE.kid].forks, result.devices[DEVICE.kid].breaks) == ([2], [])


def test_breaks():
    records = chain(DEVICE, 3)
    replaced_1 = sign(body_1(DEVICE, seq=1, captured_at="2024-05-01T09:00:00+09:00"), DEVICE)
    result = auth.verify_capture_chain([replaced_1, records[1], records[2]])
    device = result.devices[DEVICE.kid]
    assert device.breaks == [2]
    assert notes_of(result, records[1]) == [BREAK]
    assert device.problems == [f"端末 {K8}: 連番 2 が直前の記録と連結しません"]
    # Number 1 is never link-tested, whatever its link holds.
    odd_first = sign(body_1(DEVICE, seq=1, prev=None), DEVICE)
    assert auth.verify_capture_chain([odd_first]).ok


def test_set_aside_record_fills_no_number():
    records = chain(DEVICE, 3)
    broken_2 = dict(records[1], captured_at="2024-05-01T12:00:00+09:00")   # signature no longer holds
    result = auth.verify_capture_chain([records[0], broken_2, records[2]])
    device = result.devices[DEVICE.kid]
    assert (device.seqs, device.gaps, device.breaks) == ([1, 3], [(2, 2)], [])
    assert notes_of(result, records[2]) == [gap_note("2", 1)]
    assert result.invalid == [f"記録2（端末 {K8} 連番 2）: 署名が一致しません（撮影記録の変更、または署名形式の不正）"]
    assert record_hash(broken_2) not in result.notes


def times_chain(*offsets):
    from datetime import datetime, timedelta
    t0 = datetime.fromisoformat(T0)
    return chain(DEVICE, len(offsets),
                 times=[None if o is None else (t0 + timedelta(seconds=o)).isoformat() for o in offsets])


def test_order_against_the_nearest_lower_number():
    records = times_chain(0, -120 - 60, -120 - 30)
    result = auth.verify_capture_chain(records)
    device = result.devices[DEVICE.kid]
    assert device.order == [2]
    assert notes_of(result, records[1]) == [ORDER]
    assert notes_of(result, records[2]) == []
    assert device.problems == [f"端末 {K8}: 連番 2 の撮影日時が直前より前に戻っています"]


@pytest.mark.parametrize("offsets, order", [
    ((0, -120), []),            # exactly the tolerance earlier: not flagged
    ((0, -121), [2]),
    ((0, 3600, 3600 - 121), [3]),
])
def test_order_tolerance(offsets, order):
    assert auth.verify_capture_chain(times_chain(*offsets)).devices[DEVICE.kid].order == order


def test_unreadable_times_keep_the_reference(monkeypatch):
    # Let records without a readable capture time through the structure check.
    monkeypatch.setattr(auth, "_capture_structure", lambda record: ([], []))
    records = chain(DEVICE, 4, times=[T0, "not a time", "2024-05-01T09:57:00+09:00", "2024-05-01T09:57:30+09:00"])
    del records[1]["captured_at"]
    records[1] = sign(records[1], DEVICE)
    records[2] = sign(dict(records[2], prev_record_sha256=record_hash(records[1])), DEVICE)
    records[3] = sign(dict(records[3], prev_record_sha256=record_hash(records[2])), DEVICE)
    result = auth.verify_capture_chain(records)
    device = result.devices[DEVICE.kid]
    # Number 3 is measured against number 1 (number 2 has no time); number 4
    # against number 3.
    assert (device.order, device.breaks) == ([3], [])
    assert notes_of(result, records[1]) == []


def test_offsets_are_applied_when_comparing_times():
    records = chain(DEVICE, 2, times=["2024-05-01T10:00:00+09:00", "2024-05-01T01:30:00+00:00"])
    assert auth.verify_capture_chain(records).devices[DEVICE.kid].order == []
    records = chain(DEVICE, 2, times=["2024-05-01T10:00:00+09:00", "2024-05-01T00:30:00+00:00"])
    assert auth.verify_capture_chain(records).devices[DEVICE.kid].order == [2]


def test_times_near_the_calendar_ends_do_not_overflow():
    records = chain(DEVICE, 2, times=["0001-01-01T00:01:00+00:00", "0001-01-01T00:00:00+00:00"])
    assert auth.verify_capture_chain(records).ok
    records = chain(DEVICE, 2, times=["9999-12-31T23:59:59-23:59", "0001-01-01T00:00:00+23:59"])
    assert auth.verify_capture_chain(records).devices[DEVICE.kid].order == [2]


def test_notes_per_record_in_kind_order():
    # Number 3 is a fork whose one record breaks the link and goes back in time.
    base = times_chain(0, 60, 120)
    late_fork = sign(body_1(DEVICE, seq=3, prev=HEX_A, captured_at="2024-05-01T09:00:00+09:00"), DEVICE)
    records = [base[0], base[2], late_fork]    # number 2 missing too
    result = auth.verify_capture_chain(records)
    device = result.devices[DEVICE.kid]
    assert (device.gaps, device.forks, device.breaks, device.order) == ([(2, 2)], [3], [], [3])
    assert notes_of(result, late_fork) == [gap_note("2", 1), fork_note(3), ORDER]
    assert notes_of(result, base[2]) == [gap_note("2", 1), fork_note(3)]
    with_two = [base[0], base[1], base[2], late_fork]
    result = auth.verify_capture_chain(with_two)
    assert notes_of(result, late_fork) == [fork_note(3), BREAK, ORDER]
    assert notes_of(result, base[2]) == [fork_note(3)]
    assert list(result.notes) == [record_hash(base[2]), record_hash(late_fork)]


def test_unreadable_and_invalid_elements():
    good = chain(DEVICE, 1)[0]
    elements = ["[1, 2]", "{", b"\xff", 5, None, [good], good, dict(good, sig="x"), dict(good, extra=1.5)]
    result = auth.verify_capture_chain(elements)
    invalid = result.invalid
    assert invalid[0] == "記録1: 読み取れません（JSON オブジェクトではありません）"
    assert invalid[1].startswith("記録2: 読み取れません（") and invalid[1].endswith("）")
    assert invalid[2].startswith("記録3: 読み取れません（")
    assert invalid[3:6] == [f"記録{i}（端末 ? 連番 None）: 撮影記録が JSON オブジェクトではありません" for i in (4, 5, 6)]
    assert invalid[6] == f"記録8（端末 {K8} 連番 1）: 署名が一致しません（撮影記録の変更、または署名形式の不正）"
    assert invalid[7] == (f"記録9（端末 {K8} 連番 1）: "
                          "正規化できない値が含まれています（浮動小数点数は使えません（文字列で持つこと）: $.extra）")
    assert list(result.devices) == [DEVICE.kid]
    assert result.ok is False
    assert result.problems == invalid


def test_invalid_line_with_several_reasons_and_no_key():
    record = sign(body_1(DEVICE, seq=0, device_key_id=None), DEVICE)
    text_seq = sign(body_1(DEVICE, seq="2"), DEVICE)
    assert auth.verify_capture_chain([text_seq]).invalid == [
        f"記録1（端末 {K8} 連番 None）: seq が1以上の整数ではありません"]
    line = auth.verify_capture_chain([record]).invalid[0]
    assert line == ("記録1（端末 ? 連番 0）: device_key_id が16桁の16進小文字ではありません／"
                    "seq が1以上の整数ではありません／device_key_id が端末公開鍵と一致しません")


def test_invalid_line_without_reasons(monkeypatch):
    verdict = auth.CaptureVerification(structure_ok=True)
    monkeypatch.setattr(auth, "_verify_capture", lambda record: verdict)
    assert auth.verify_capture_chain([{}]).invalid == ["記録1（端末 ? 連番 None）: 不正な記録"]


def test_devices_in_order_of_first_verified_record():
    mine, theirs = chain(DEVICE, 2), chain(OTHER, 2)
    result = auth.verify_capture_chain([dict(mine[0], sig="x"), theirs[1], mine[1], mine[0], theirs[0]])
    assert list(result.devices) == [OTHER.kid, DEVICE.kid]
    assert result.ok is False and result.invalid[0].startswith("記録1")
    assert result.problems == result.invalid


def test_callers_mappings_are_not_changed():
    records = chain(DEVICE, 2)
    kept = [dict(r) for r in records]
    auth.verify_capture_chain(records)
    assert records == kept


def test_replaced_verification_is_used(monkeypatch):
    calls = []
    own = auth._verify_capture

    def verify(record):
        calls.append(record)
        return own(record)

    monkeypatch.setattr(auth, "_verify_capture", verify)
    records = chain(DEVICE, 3)
    result = auth.verify_capture_chain([records[0], records[2]])
    assert len(calls) == 2
    assert result.devices[DEVICE.kid].gaps == [(2, 2)]


def test_errors_other_than_bad_data_pass():
    def broken():
        yield chain(DEVICE, 1)[0]
        raise OSError("boom")

    with pytest.raises(OSError, match="boom"):
        auth.verify_capture_chain(broken())
