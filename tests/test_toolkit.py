"""The shared module toolkit behaves like the interpreter's own functions and records."""
import dataclasses
import inspect

import pytest

from vantiro import _toolkit_probe as probe


def full(a: "int", b: "int" = 2, *args, c: "str", d=4, **kw) -> "tuple":
    return (a, b, args, c, d, kw)


def plain(x, y):
    return (x, y)


def one(x):
    return (x,)


def none():
    return ()


def keywords(a, *, c, d=4):
    return (c, a, d)


def _outcome(fn, args, kwargs):
    try:
        return "ok", fn(*args, **kwargs)
    except TypeError as e:
        return "TypeError", str(e)


CALLS = [
    (full, (1,), {"c": "x"}),
    (full, (1, 5, 6, 7), {"c": "x", "e": 9}),
    (full, (), {"a": 1, "c": "x", "d": 0}),
    (full, (1,), {}),
    (full, (), {}),
    (full, (1,), {"a": 2, "c": "x"}),
    (plain, (1, 2, 3), {}),
    (plain, (1,), {}),
    (plain, (), {}),
    (plain, (1,), {"z": 3}),
    (plain, (1,), {"x": 3}),
    (plain, (), {"y": 1, "x": 2}),
    (one, (1, 2), {}),
    (one, (), {}),
    (none, (1,), {}),
    (none, (), {"k": 1}),
]


@pytest.mark.parametrize("ref,args,kwargs", CALLS)
def test_binding_matches_the_interpreter(ref, args, kwargs):
    native = getattr(probe, ref.__name__)
    expected = _outcome(ref, args, kwargs)
    got = _outcome(native, args, kwargs)
    if expected[0] == "ok":
        # Natives return the bound parameters in declaration order.
        assert got == ("ok", tuple(expected[1]))
    else:
        assert got == expected


# Each native reads its arguments by parameter name, in the order the
# reference returns them, whatever the slot each one is bound to.
BY_NAME = [
    (full, "full_by_name", (1,), {"c": "x"}),
    (full, "full_by_name", (1, 5, 6, 7), {"c": "x", "e": 9}),
    (full, "full_by_name", (), {"a": 1, "c": "x", "d": 0}),
    (keywords, "keywords_by_name", (1,), {"c": "x"}),
    (keywords, "keywords_by_name", (), {"d": 0, "c": "x", "a": 1}),
]


@pytest.mark.parametrize("ref,native,args,kwargs", BY_NAME)
def test_arguments_read_by_name(ref, native, args, kwargs):
    assert getattr(probe, native)(*args, **kwargs) == tuple(ref(*args, **kwargs))


def test_reading_an_undeclared_parameter_is_an_error():
    with pytest.raises(RuntimeError, match=r"^wrong_name\(\) has no parameter 'y'$"):
        probe.wrong_name(1)


def test_function_metadata():
    assert probe.full.__name__ == "full"
    assert probe.full.__qualname__ == "full"
    assert probe.full.__module__ == "vantiro._toolkit_probe"
    assert probe.full.__defaults__ == (2,)
    assert probe.full.__kwdefaults__ == {"d": 4}
    assert probe.full.__annotations__ == {"a": "int", "b": "int", "c": "str", "return": "tuple"}
    assert str(inspect.signature(probe.full)) == str(inspect.signature(full))
    assert probe.none.__defaults__ is None


def test_defaults_replaced_at_run_time_are_used():
    saved = probe.full.__defaults__
    try:
        probe.full.__defaults__ = (7,)
        assert probe.full(1, c="x")[1] == 7
    finally:
        probe.full.__defaults__ = saved


def test_binds_as_a_method():
    class Holder:
        method = probe.one

    h = Holder()
    assert h.method() == (h,)


def test_module_names_are_read_at_call_time():
    assert probe.limit() == 3
    probe.LIMIT = 9
    try:
        assert probe.limit() == 9
    finally:
        probe.LIMIT = 3
    with pytest.raises(NameError, match="NOT_BOUND_ANYWHERE"):
        probe.missing_global()


def test_errors_pass_unchanged():
    err = KeyError("mine")

    def fail():
        raise err

    with pytest.raises(KeyError) as info:
        probe.call(fail)
    assert info.value is err
    with pytest.raises(ValueError, match="^値が不正です$"):
        probe.value_error()
    with pytest.raises(RuntimeError, match="internal"):
        probe.cpp_error()


@pytest.mark.parametrize("seq,n,error", [
    ((1, 2), 3, "not enough values to unpack (expected 3, got 2)"),
    ([1, 2, 3, 4], 3, "too many values to unpack (expected 3)"),
    (iter("abc"), 3, None),
    (5, 3, "cannot unpack non-iterable int object"),
])
def test_unpack_exact(seq, n, error):
    if error is None:
        assert probe.unpack(seq, n) == ["a", "b", "c"]
    else:
        with pytest.raises((ValueError, TypeError)) as info:
            probe.unpack(seq, n)
        assert str(info.value) == error


def test_records_are_dataclasses():
    Point = probe.Point
    assert dataclasses.is_dataclass(Point)
    assert [f.name for f in dataclasses.fields(Point)] == ["x", "y", "tags"]
    assert Point.__annotations__ == {"x": "int", "y": "int", "tags": "list[str]"}
    p, q = Point(1), Point(1)
    assert p == q and p.tags == [] and p.tags is not q.tags
    assert hash(Point(1, 2, ())) == hash(Point(1, 2, ()))
    assert repr(p) == "Point(x=1, y=0, tags=[])"
    assert Point.__module__ == "vantiro._toolkit_probe"
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.x = 2


def test_a_moved_def_binds_once_and_the_moved_from_one_refuses():
    assert probe.moved(5) == (5,)
    assert probe.moved.__doc__ == "Returns its argument as a one-item tuple."
    assert probe.MOVED_FROM_ERROR == "function already made or moved"

