// The ordered prefetch pool: one job per input item on a few worker threads of
// the interpreter's ThreadPoolExecutor, a bounded number of items ahead of the
// consumer, results handed back strictly in input order.
//
// All bookkeeping (the input cursor, the queue of futures) lives on the
// consuming thread, so nothing here takes a lock; worker threads see only
// their job and its item, and values and errors come back through futures.
// Waiting on a future and shutting the pool down go through the interpreter,
// which lets go of the GIL while it blocks.
#include "bookkit.h"

#include "vantiro/record.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::bookkit {
namespace {

constexpr long kMaxWorkers = 4;

// max(1, value), with the interpreter's comparison and its errors.
py::object at_least_one(py::handle value) {
    py::int_ one(1);
    return compare(value, one, Py_GT) ? py::reinterpret_borrow<py::object>(value) : py::object(one);
}

// _Prefetcher.__init__(self, items, fn, workers, window)
py::object prefetcher_init(Call& c) {
    py::handle self = c.arg("self"), items = c.arg("items"), fn = c.arg("fn");
    py::handle workers = c.arg("workers"), window = c.arg("window");
    // An input that cannot be iterated fails here, before any pool exists.
    self.attr("_it") = steal(PyObject_GetIter(items.ptr()));
    self.attr("_fn") = fn;
    self.attr("_window") = at_least_one(window);
    self.attr("_pending") = import_module("collections").attr("deque")();
    py::object pool = import_module("concurrent.futures").attr("ThreadPoolExecutor");
    self.attr("_ex") =
        pool(py::arg("max_workers") = at_least_one(workers), py::arg("thread_name_prefix") = "ledger_img");
    return py::none();
}

// Submits jobs for the next items until the window is full or the input ends.
py::object prefetcher_fill(Call& c) {
    py::handle self = c[0];
    py::object pending = self.attr("_pending");
    py::object window = self.attr("_window");
    py::object it = self.attr("_it");
    if (!PyIter_Check(it.ptr()))
        raise_type(std::string("'") + Py_TYPE(it.ptr())->tp_name + "' object is not an iterator");
    for (;;) {
        if (!compare(py::int_(py::len(pending)), window, Py_LT)) break;
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw_current();
            break;  // the input is exhausted
        }
        py::object held = py::reinterpret_steal<py::object>(item);
        pending.attr("append")(self.attr("_ex").attr("submit")(self.attr("_fn"), held));
    }
    return py::none();
}

py::object prefetcher_next(Call& c) {
    py::handle self = c[0];
    self.attr("_fill")();
    py::object pending = self.attr("_pending");
    if (py::len(pending) == 0) {
        PyErr_SetNone(PyExc_StopIteration);
        throw_current();
    }
    py::object oldest = pending.attr("popleft")();
    // Keep the pool a full window ahead while this thread waits. When the
    // input fails here, the job just taken goes back to the front, so its
    // result is still delivered, in its place, by the next step.
    try {
        self.attr("_fill")();
    } catch (py::error_already_set&) {
        pending.attr("appendleft")(oldest);
        throw;
    }
    return oldest.attr("result")();
}

py::object prefetcher_close(Call& c) {
    py::handle self = c[0];
    py::object pending = self.attr("_pending");
    for (py::handle future : pending) future.attr("cancel")();
    // Results and errors of the dropped jobs are never delivered.
    pending.attr("clear")();
    self.attr("_ex").attr("shutdown")(py::arg("wait") = true, py::arg("cancel_futures") = true);
    return py::none();
}

py::object prefetcher_iter(Call& c) { return py::reinterpret_borrow<py::object>(c[0]); }

py::object prefetcher_enter(Call& c) {
    c[0].attr("_fill")();
    return py::reinterpret_borrow<py::object>(c[0]);
}

py::object prefetcher_exit(Call& c) {
    c[0].attr("close")();
    return py::none();  // never swallows the error that ended the scope
}

py::object prefetch(Call& c) {
    py::handle items = c.arg("items"), fn = c.arg("fn"), workers = c.arg("workers");
    py::object window = py::reinterpret_borrow<py::object>(c.arg("window"));
    // None or 0: three jobs per thread, from workers as passed.
    if (!truthy(window)) window = steal(PyNumber_Multiply(workers.ptr(), py::int_(3).ptr()));
    return c.global("_Prefetcher")(items, fn, workers, at_least_one(window));
}

}  // namespace

void bind_worker_count(py::module_ m) {
    py::object reported = import_module("os").attr("cpu_count")();
    long n = truthy(reported) ? static_cast<long>(to_ll(reported)) : 1;
    if (n > kMaxWorkers) n = kMaxWorkers;
    if (n < 1) n = 1;
    m.attr("PREFETCH_WORKERS") = py::int_(n);
}

void bind_prefetch(py::module_ m) {
    Def(m, "prefetch", prefetch)
        .arg("items", "Iterable[T]")
        .arg("fn", "Callable[[T], R]")
        .arg("workers", "int", m.attr("PREFETCH_WORKERS"))
        .arg("window", "Optional[int]", py::none())
        .returns("_Prefetcher[T, R]")
        .doc("Iterator over fn(item) for each item, computed ahead on a small thread pool and returned in input order.")
        .bind();

    const char* const kClass = "_Prefetcher";
    auto method = [&](const char* name, Impl impl) {
        Def def(m, name, std::move(impl));
        def.qualname(std::string(kClass) + "." + name).arg("self");
        return def;
    };
    py::object init = method("__init__", prefetcher_init)
                          .arg("items", "Iterable[T]")
                          .arg("fn", "Callable[[T], R]")
                          .arg("workers", "int")
                          .arg("window", "int")
                          .returns("None")
                          .make();
    m.attr(kClass) = make_class(
        m, kClass,
        "Iterator over fn(item) for each item, computed ahead on a small thread pool and returned "
        "in input order. Close it (or use it as a context manager) to cancel queued jobs and wait "
        "for running ones.",
        {{"__init__", init},
         {"__iter__", method("__iter__", prefetcher_iter).returns("_Prefetcher[T, R]").make()},
         {"__next__", method("__next__", prefetcher_next).returns("R").make()},
         {"_fill", method("_fill", prefetcher_fill).returns("None").make()},
         {"close", method("close", prefetcher_close).returns("None")
                       .doc("Cancels the queued jobs and waits for the running ones.")
                       .make()},
         {"__enter__", method("__enter__", prefetcher_enter).returns("_Prefetcher[T, R]").make()},
         {"__exit__", method("__exit__", prefetcher_exit).varargs("exc").returns("None").make()}});
}

}  // namespace vantiro::bookkit
