// Events for photos stored before the import ledger existed, or whose import
// was never recorded: prepared and hashed first (nothing written, cancel
// possible), then written in transactions of a bounded number of photos.
#include "ledger.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <algorithm>
#include <vector>

namespace vantiro::authenticity::ledger {
namespace {

struct Prepared {
    py::object photo;
    py::object sha;
    py::object composite;
};

py::object photo_ids_with_events_fn(Call& c) {
    py::object rows = execute(c[0], "SELECT DISTINCT photo_id FROM import_ledger").attr("fetchall")();
    py::set ids;
    for (py::handle row : rows) ids.add(to_int(row[K("photo_id")]));
    return ids;
}

py::list project_ids(py::handle db, py::handle project_id) {
    py::list ids;
    if (!project_id.is_none()) {
        ids.append(to_int(project_id));
        return ids;
    }
    for (py::handle project : db.attr("list_projects")()) ids.append(project.attr("id"));
    return ids;
}

// One chunk in one transaction (or in the caller's). Each photo is looked up
// again inside it: an import recorded since the preparation keeps its single
// event.
long long write_chunk(Call& c, py::handle db, py::handle key, const Prepared* first, const Prepared* last) {
    bool began = truthy(call(global(c, "_begin"), {db}));
    long long count = 0;
    try {
        call(global(c, "_register_desktop_key"), {db, key});
        for (const Prepared* p = first; p != last; ++p) {
            py::object id = p->photo.attr("id");
            if (!call(global(c, "_event_seq_for_photo"), {db, id}).is_none()) continue;
            global(c, "_append_event")(db, key, id, p->photo.attr("file_path"), p->sha, global(c, "BASIS_BACKFILL"),
                                      py::arg("composite_sha256") = p->composite);
            ++count;
        }
        if (began) db.attr("conn").attr("commit")();
    } catch (...) {
        if (began) db.attr("conn").attr("rollback")();
        throw;
    }
    return count;
}

py::object backfill_fn(Call& c) {
    py::handle db = c[0];
    py::handle progress = c[2];

    // Preparation: tables, missing original-file hashes, candidates.
    call(global(c, "ensure_schema"), {db});
    // Held in a tuple: the host's calls below may empty any list that holds
    // a project id, and a list's items would go with it.
    py::tuple projects = held_items(project_ids(db, c[1]));
    py::object integrity = global(c, "integrity");
    for (py::handle pid : projects) integrity.attr("backfill_hashes")(db, pid);
    py::object recorded = call(global(c, "_photo_ids_with_events"), {db});
    std::vector<py::object> candidates;
    for (py::handle pid : projects)
        for (py::handle photo : db.attr("list_photos")(pid))
            if (!has(recorded, photo.attr("id"))) candidates.push_back(py::reinterpret_borrow<py::object>(photo));

    // Hashing: nothing is written, and a cancel leaves the ledger untouched.
    std::vector<Prepared> prepared;
    py::object hashing = global(c, "hashing");
    py::int_ n(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const py::object& photo = candidates[i];
        py::object path = integrity.attr("_abs")(photo);
        if (truthy(path) && is_file(c, path)) {
            py::object sha = hashing.attr("sha256_of_file")(path);
            prepared.push_back({photo, sha, call(c.global("_camera_composite_sha256"), {photo})});
        }
        if (!progress.is_none() && !truthy(call(progress, {py::int_(i + 1), n}))) return py::int_(0);
    }
    if (prepared.empty()) return py::int_(0);

    // Writing, chunk by chunk.
    py::object key = call(global(c, "load_desktop_key"), {});
    long long size = std::max<long long>(1, clamp_ll(to_int(c[3])));
    long long count = 0;
    for (std::size_t start = 0; start < prepared.size();) {
        std::size_t end = start + static_cast<std::size_t>(std::min<long long>(size, prepared.size() - start));
        count += write_chunk(c, db, key, prepared.data() + start, prepared.data() + end);
        start = end;
    }
    return py::int_(count);
}

}  // namespace
}  // namespace vantiro::authenticity::ledger

namespace vantiro::authenticity {

void bind_backfill(py::module_ m) {
    using namespace ledger;
    Def(m, "backfill", backfill_fn)
        .arg("db", "Database")
        .arg("project_id", "Optional[int]", py::none())
        .arg("progress", "Progress", py::none())
        .arg("chunk", "int", py::int_(200))
        .returns("int")
        .doc("Give every photo without an import-ledger event one backfill event; returns how many were appended.")
        .bind();
    Def(m, "_photo_ids_with_events", photo_ids_with_events_fn)
        .arg("db", "Database")
        .returns("set[int]")
        .doc("Ids of the photos that have import-ledger events.")
        .bind();
}

}  // namespace vantiro::authenticity
