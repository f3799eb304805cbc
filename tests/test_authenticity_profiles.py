"""Structure checks of the three capture-record profiles."""
import copy

import pytest

from capture_records import BLACKBOARD_1, BLACKBOARD_2, HEX_A, POINT_ID, Device, body_1, body_2, body_3

import vantiro.core.authenticity as auth

DEVICE = Device()
FIELDS_1 = ("profile", "alg", "device_key_id", "device_pubkey_spki", "seq", "captured_at", "original_sha256",
            "composite_sha256", "blackboard", "gps", "prev_record_sha256", "sig")


def structure(record):
    problems, warnings = auth._capture_structure(record)
    return problems, warnings


def with_sig(record):
    record = dict(record)
    record["sig"] = "x"
    return record


def changed(base, path, value):
    """A deep copy of base with the member at path ("a" or "a.b") set, or
    removed when value is DELETE."""
    record = copy.deepcopy(base)
    *outer, last = path.split(".")
    target = record
    for part in outer:
        target = target[part]
    if value is DELETE:
        del target[last]
    else:
        target[last] = value
    return record


DELETE = object()


def test_constants():
    assert auth._CAPTURE_FIELDS == FIELDS_1
    assert auth._BLACKBOARD_FIELDS == BLACKBOARD_1
    assert auth._CAPTURE_FIELDS_2 == FIELDS_1 + ("project_id",)
    assert auth._BLACKBOARD_FIELDS_2 == BLACKBOARD_2
    assert auth._BB2_NULL_WHEN == {
        "standard": ("material_name", "material_spec", "material_quantity", "material_supplier"),
        "material": ("station", "remarks", "design_dim", "measured_dim", "contractor"),
    }
    assert auth._BB2_STR_MAX == 300


@pytest.mark.parametrize("body", [body_1, body_2, body_3])
def test_valid_records_have_no_findings(body):
    assert structure(with_sig(body(DEVICE))) == ([], [])
    assert structure(with_sig(body(DEVICE, seq=7, prev=HEX_A))) == ([], [])


def test_empty_object_lists_every_missing_member():
    problems, warnings = structure({})
    assert problems == [f"必須項目「{k}」がありません" for k in FIELDS_1]
    assert warnings == []


BASE_1 = with_sig(body_1(DEVICE))
HEX16_NL = DEVICE.kid + "\n"


@pytest.mark.parametrize("path, value, problems, warnings", [
    ("profile", "other", ["profile が vantiro-capture-1 ではありません"], []),
    ("profile", None, ["profile が vantiro-capture-1 ではありません"], []),
    ("profile", 1, ["profile が vantiro-capture-1 ではありません"], []),
    ("profile", DELETE, ["必須項目「profile」がありません"], []),
    ("alg", "ES384", ["alg が ES256 ではありません"], []),
    ("project_id", "x", [], ["仕様外の項目があります: project_id"]),
    ("device_key_id", DEVICE.kid.upper() if DEVICE.kid.upper() != DEVICE.kid else "ABCDEF0123456789",
     ["device_key_id が16桁の16進小文字ではありません"], []),
    ("device_key_id", HEX16_NL, [], []),
    ("device_key_id", 5, ["device_key_id が16桁の16進小文字ではありません"], []),
    ("device_pubkey_spki", b"x", ["device_pubkey_spki が文字列（base64）ではありません"], []),
    ("seq", True, ["seq が1以上の整数ではありません"], []),
    ("seq", "1", ["seq が1以上の整数ではありません"], []),
    ("seq", 0, ["seq が1以上の整数ではありません"], []),
    ("seq", 2, ["prev_record_sha256 が64桁の16進小文字ではありません（seq>1 は必須）"], []),
    ("seq", 10**30, ["prev_record_sha256 が64桁の16進小文字ではありません（seq>1 は必須）"], []),
    ("captured_at", "2024-05-01T10:20:30", ["captured_at が時差付きの ISO-8601 ではありません"], []),
    ("captured_at", 20240501, ["captured_at が時差付きの ISO-8601 ではありません"], []),
    ("captured_at", "2024-05-01T10:20:30.123Z\n", [], []),
    ("original_sha256", "A" * 64, ["original_sha256 が64桁の16進小文字ではありません"], []),
    ("original_sha256", HEX_A + "\n", [], []),
    ("composite_sha256", "abc", ["composite_sha256 が64桁の16進小文字でも null でもありません"], []),
    ("composite_sha256", DELETE, ["必須項目「composite_sha256」がありません"], []),
    ("blackboard", None, ["blackboard がオブジェクトではありません"], []),
    ("blackboard", [], ["blackboard がオブジェクトではありません"], []),
    ("blackboard.remarks", 5, ["blackboard.remarks が文字列でも null でもありません"], []),
    ("blackboard.date", DELETE, ["blackboard に「date」がありません"], []),
    ("blackboard.date", "令和6年", [], []),
    ("blackboard.sketch_sha256", "", ["blackboard.sketch_sha256 が64桁の16進小文字ではありません"], []),
    ("blackboard.sketch_sha256", 7, ["blackboard.sketch_sha256 が文字列でも null でもありません"], []),
    ("blackboard.memo", "", [], ["blackboard に仕様外の項目があります: memo"]),
    ("gps", [], ["gps がオブジェクトでも null でもありません"], []),
    ("gps", {"lat": "1", "lon": "2", "acc_m": 5}, ["gps.acc_m が文字列ではありません"], []),
    ("gps", {"lat": "1", "acc_m": "5"}, ["gps.lon が文字列ではありません"], []),
    ("gps", {"lat": "x", "lon": "y", "acc_m": "z", "alt": "1"}, [], ["gps に仕様外の項目があります: alt"]),
    ("prev_record_sha256", HEX_A, ["seq=1 なのに prev_record_sha256 が null ではありません"], []),
    ("sig", 5, ["sig が文字列（base64）ではありません"], []),
])
def test_profile_1_rules(path, value, problems, warnings):
    assert structure(changed(BASE_1, path, value)) == (problems, warnings)


def test_profile_1_seq_zero_with_prev_reports_only_seq():
    record = changed(changed(BASE_1, "seq", 0), "prev_record_sha256", HEX_A)
    assert structure(record) == (["seq が1以上の整数ではありません"], [])


def test_profile_1_unlisted_keys_sorted_by_code_point_in_one_warning():
    record = dict(BASE_1, zeta=1, Alpha=2, beta=3)
    assert structure(record) == ([], ["仕様外の項目があります: Alpha, beta, zeta"])


def test_profile_1_findings_in_rule_order():
    record = changed(BASE_1, "alg", "x")
    record.update(seq=0, original_sha256="x", sig=None, extra=1)
    del record["profile"]
    problems, warnings = structure(record)
    assert problems == ["必須項目「profile」がありません", "alg が ES256 ではありません",
                        "seq が1以上の整数ではありません", "original_sha256 が64桁の16進小文字ではありません",
                        "sig が文字列（base64）ではありません"]
    assert warnings == ["仕様外の項目があります: extra"]


def test_non_text_keys_do_not_crash():
    record = dict(BASE_1)
    record[3] = "x"
    assert structure(record) == ([], ["仕様外の項目があります: 3"])
    assert auth._capture_structure_2({1: 2})[0][-1] == "仕様外の項目があります: 1"


def test_dispatch_hands_strict_profiles_over():
    record = with_sig(body_2(DEVICE))
    record["profile"] = "vantiro-capture-1"
    # The same members under profile 1: unlisted keys are only warnings.
    problems, warnings = structure(record)
    assert problems == []
    assert warnings[0] == "仕様外の項目があります: project_id"
    assert structure(with_sig(body_2(DEVICE, note=1))) == (["仕様外の項目があります: note"], [])


def test_dispatch_reads_the_sibling_functions_at_call_time(monkeypatch):
    own_3 = auth._capture_structure_3
    monkeypatch.setattr(auth, "_capture_structure_2", lambda record: (["two"], []))
    monkeypatch.setattr(auth, "_capture_structure_3", lambda record: "three")
    assert auth._capture_structure({"profile": "vantiro-capture-2"}) == (["two"], [])
    assert auth._capture_structure({"profile": "vantiro-capture-3"}) == "three"
    # Profile 3 builds on whatever profile-2 check the namespace holds now.
    assert own_3({"profile": "vantiro-capture-3"}) == (
        ["two", "撮影地点・表示ID・工程の必須項目がありません", "human_id_written が32文字以内の文字列ではありません"], [])


BASE_2 = with_sig(body_2(DEVICE))
KANJI_300 = "漢" * 300


@pytest.mark.parametrize("path, value, problems", [
    ("note", "x", ["仕様外の項目があります: note"]),
    ("project_id", DELETE, ["必須項目「project_id」がありません"]),
    ("project_id", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", ["project_id が工事ID（小文字の UUID）ではありません"]),
    ("project_id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", ["project_id が工事ID（小文字の UUID）ではありません"]),
    ("device_key_id", HEX16_NL, ["device_key_id が16桁の16進小文字ではありません"]),
    ("original_sha256", HEX_A + "\n", ["original_sha256 が64桁の16進小文字ではありません"]),
    ("prev_record_sha256", HEX_A, ["seq=1 なのに prev_record_sha256 が null ではありません"]),
    ("captured_at", "2024-05-01T10:00:00Z",
     ["captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません"]),
    ("captured_at", "2024-05-01T10:00:00.5+09:00",
     ["captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません"]),
    ("captured_at", "2024-02-30T10:00:00+09:00",
     ["captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません"]),
    ("blackboard.memo", "x", ["blackboard に仕様外の項目があります: memo"]),
    ("blackboard.board_type", DELETE, ["blackboard に「board_type」がありません"]),
    ("blackboard.board_type", "Standard", ["blackboard.board_type が standard・material のどちらでもありません"]),
    ("blackboard.material_name", "鉄筋",
     ["blackboard.material_name は standard の黒板では null でなければなりません"]),
    ("blackboard.remarks", "x" * 300, []),
    ("blackboard.remarks", KANJI_300, []),
    ("blackboard.remarks", "x" * 301, ["blackboard.remarks が 300 文字を超えています（301 文字）"]),
    ("blackboard.remarks", "a\x00b", ["blackboard.remarks が空文字、または NUL を含みます（空は null）"]),
    ("blackboard.project_name", 5, ["blackboard.project_name が文字列でも null でもありません"]),
    ("blackboard.date", "2024-02-29", []),
    ("blackboard.date", "2024-02-30", ["blackboard.date が YYYY-MM-DD（実在する日付）ではありません"]),
    ("blackboard.date", "", ["blackboard.date が空文字、または NUL を含みます（空は null）",
                             "blackboard.date が YYYY-MM-DD（実在する日付）ではありません"]),
    ("blackboard.date", 20240229, ["blackboard.date が文字列でも null でもありません"]),
    ("blackboard.sketch_sha256", HEX_A, ["blackboard.sketch_sha256 は null でなければなりません（略図は範囲外）"]),
    ("gps.alt", "1", ["gps が {lat, lon, acc_m} ちょうどのオブジェクトでも null でもありません"]),
    ("gps.acc_m", DELETE, ["gps が {lat, lon, acc_m} ちょうどのオブジェクトでも null でもありません"]),
    ("gps", "35,139", ["gps が {lat, lon, acc_m} ちょうどのオブジェクトでも null でもありません"]),
    ("gps", None, []),
    ("gps.lat", "-0.5", []),
    ("gps.lat", "\uff13\uff15", []),
    ("gps.lat", "35.", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", ".5", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", "+35.6", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", "3.5e1", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", " 35.6", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", "35.6\n", ["gps.lat が10進の文字列ではありません"]),
    ("gps.lat", 35, ["gps.lat が10進の文字列ではありません"]),
])
def test_profile_2_rules(path, value, problems):
    assert structure(changed(BASE_2, path, value)) == (problems, [])


def test_material_board_null_rule_and_empty_text():
    bb = dict({k: None for k in BLACKBOARD_2}, board_type="material", station="", material_name="鉄筋")
    record = changed(BASE_2, "blackboard", bb)
    assert structure(record) == ([
        "blackboard.station が空文字、または NUL を含みます（空は null）",
        "blackboard.station は material の黒板では null でなければなりません",
    ], [])


def test_profile_2_string_limit_read_at_call_time(monkeypatch):
    monkeypatch.setattr(auth, "_BB2_STR_MAX", 10)
    record = changed(BASE_2, "blackboard.remarks", "x" * 11)
    assert structure(record) == (["blackboard.remarks が 10 文字を超えています（11 文字）"], [])


BASE_3 = with_sig(body_3(DEVICE))


@pytest.mark.parametrize("changes, problems", [
    ({"point_uuid": None, "human_id_written": ""}, []),
    ({"point_uuid": None, "human_id_written": "A-1"}, ["地点なしの表示IDは空文字です"]),
    ({"human_id_written": ""}, ["撮影地点には表示IDが必要です"]),
    ({"point_uuid": None, "human_id_written": "x" * 33},
     ["human_id_written が32文字以内の文字列ではありません", "地点なしの表示IDは空文字です"]),
    ({"human_id_written": "x" * 32}, []),
    ({"human_id_written": "a\x00"}, ["human_id_written が32文字以内の文字列ではありません"]),
    ({"point_uuid": POINT_ID.upper(), "human_id_written": ""},
     ["point_uuid が小文字UUIDでも null でもありません", "撮影地点には表示IDが必要です"]),
    ({"step_id": None}, []),
    ({"step_id": 9007199254740991}, []),
    ({"step_id": 9007199254740992}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"step_id": 0}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"step_id": -1}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"step_id": True}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"step_id": "5"}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"step_id": 10**40}, ["step_id が正の安全な整数でも null でもありません"]),
    ({"extra": 1}, ["仕様外の項目があります: extra"]),
    ({"captured_at": "2024-05-01T10:00:00Z"},
     ["captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません"]),
])
def test_profile_3_rules(changes, problems):
    record = dict(BASE_3, **changes)
    assert structure(record) == (problems, [])


def test_profile_3_missing_members():
    record = dict(BASE_3)
    del record["human_id_written"]
    record["point_uuid"] = None
    assert structure(record) == (["撮影地点・表示ID・工程の必須項目がありません",
                                  "human_id_written が32文字以内の文字列ではありません"], [])
    plain = dict(BASE_2, profile="vantiro-capture-3")
    assert structure(plain) == (["撮影地点・表示ID・工程の必須項目がありません",
                                 "human_id_written が32文字以内の文字列ではありません"], [])


def test_profile_3_leaves_the_record_unchanged():
    record = copy.deepcopy(BASE_3)
    auth._capture_structure_3(record)
    assert record == BASE_3


def test_results_are_new_lists():
    first = structure(BASE_1)
    first[0].append("x")
    assert structure(BASE_1) == ([], [])


@pytest.mark.parametrize("fn", ["_capture_structure", "_capture_structure_2", "_capture_structure_3"])
def test_signature(fn):
    import inspect
    assert list(inspect.signature(getattr(auth, fn)).parameters) == ["record"]
    with pytest.raises(TypeError):
        getattr(auth, fn)()
    assert getattr(auth, fn)(record={}) is not None
