// Scopes as the interpreter runs them: a `with` statement driven from C++, and
// a clean-up that runs every step and keeps the first failure.
#pragma once
#include <pybind11/pybind11.h>

#include <exception>
#include <functional>

namespace vantiro {
namespace py = pybind11;

// Runs `body` inside the context manager `cm` exactly as a `with` statement
// does: `body` receives what __enter__ gave, and __exit__ sees the body's
// error and may swallow it.
void with_scope(py::handle cm, const std::function<void(py::handle)>& body);

// Runs every clean-up step even when one fails; the first failure is kept.
struct Cleanup {
    std::exception_ptr error;
    template <class F>
    void step(F&& fn) {
        try {
            fn();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
};

// Runs `body`; when it fails, runs `handler` and lets the body's error pass
// on, unless `handler` raises one of its own.
template <class Body, class Handler>
void on_failure(Body&& body, Handler&& handler) {
    try {
        body();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        handler();
        std::rethrow_exception(failure);
    }
}

// Runs `body`; when it fails, runs `undo` and lets the body's error pass on
// (an error of `undo` itself is dropped: the body's error is the one that counts).
template <class Body, class Undo>
void undo_on_failure(Body&& body, Undo&& undo) {
    on_failure(body, [&] { Cleanup().step(undo); });
}

// Runs `body`, then `final`, as try/finally does: `final` runs on every way
// out, and an error of `final` replaces the body's, as it would in Python.
template <class Body, class Final>
void with_finally(Body&& body, Final&& final) {
    on_failure(body, final);
    final();
}

// Runs `body`, then `obj.close()`, as try/finally (or `with closing(obj)`) does.
template <class Body>
void closing(py::handle obj, Body&& body) {
    with_finally(body, [&] { obj.attr("close")(); });
}

// os.remove(path); an OSError (already gone, busy) is ignored, any other error passes.
void remove_ignoring_os_errors(py::handle os, py::handle path);

}  // namespace vantiro
