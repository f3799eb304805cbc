// Pairs each template's diagram keys with the catalogue's step names by
// position, so that the names exist once, in the catalogue.
#include "step_diagrams.h"

#include "catalogue.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vantiro::framelist {
namespace {

// Walks the whole catalogue even after a match, because total must end up as the number of all
// templates; step_diagram_entries compares it with the table sizes. If a key occurs twice, the
// first match is kept. The result is nullptr when no template has the key.
const catalogue::Template* catalogue_template(const char* key, std::size_t& total) {
    const catalogue::Template* found = nullptr;
    total = 0;
    for (std::size_t g = 0; g < catalogue::kGroupCount; ++g) {
        const catalogue::Group& group = catalogue::kGroups[g];
        for (std::size_t t = 0; t < group.ntemplates; ++t, ++total)
            if (found == nullptr && std::strcmp(group.templates[t].key, key) == 0) found = &group.templates[t];
    }
    return found;
}

const TemplateDiagrams* diagram_row(const char* key) {
    for (std::size_t i = 0; i < kStepDiagramsCount; ++i)
        if (std::strcmp(kStepDiagrams[i].key, key) == 0) return &kStepDiagrams[i];
    return nullptr;
}

[[noreturn]] void disagree(const char* key, const char* what) {
    throw std::logic_error(std::string("step-diagram table and catalogue disagree at '") + key + "': " + what);
}

// Map order of one template's steps as 0-based positions.
std::vector<std::size_t> step_positions(const TemplateDiagrams& row) {
    std::vector<std::size_t> positions;
    if (row.order == nullptr) {
        for (std::size_t i = 0; i < row.ndiagrams; ++i) positions.push_back(i);
        return positions;
    }
    // Order values are 1-based and the result is 0-based: with three diagrams, 2, 3, 1 becomes 1,
    // 2, 0.
    std::vector<bool> seen(row.ndiagrams, false);
    for (std::size_t i = 0; i < row.norder; ++i) {
        std::size_t p = row.order[i];
        // The p < 1 test must come first: a zero would make p - 1 wrap round to a huge index into
        // seen.
        if (p < 1 || p > row.ndiagrams || seen[p - 1]) disagree(row.key, "step order is not a permutation");
        seen[p - 1] = true;
        positions.push_back(p - 1);
    }
    // Repeats were refused in the loop, so only a short order can fail here: 2, 1 for three
    // diagrams passes each test above but leaves one step out.
    if (positions.size() != row.ndiagrams) disagree(row.key, "step order is not a permutation");
    return positions;
}

}  // namespace

std::vector<TemplateEntries> step_diagram_entries() {
    std::vector<TemplateEntries> out;
    std::size_t catalogue_count = 0;
    for (std::size_t i = 0; i < kMapOrderCount; ++i) {
        const char* key = kMapOrder[i];
        const catalogue::Template* tpl = catalogue_template(key, catalogue_count);
        const TemplateDiagrams* row = diagram_row(key);
        if (tpl == nullptr) disagree(key, "no such template");
        if (row == nullptr) disagree(key, "no diagrams");
        // Equal counts make each position from step_positions valid in both tpl->steps and
        // row->diagrams, which are indexed together below without further checks.
        if (row->ndiagrams != tpl->nsteps) disagree(key, "step count");
        for (const TemplateEntries& earlier : out)
            if (std::strcmp(earlier.key, key) == 0) disagree(key, "listed twice");
        TemplateEntries entries{key, {}};
        for (std::size_t p : step_positions(*row)) entries.steps.push_back({tpl->steps[p].name, row->diagrams[p]});
        out.push_back(std::move(entries));
    }
    // The keys in out are distinct and all exist in the catalogue, so an equal count means that
    // none was left out: four listed keys against five templates end here.
    if (out.size() != catalogue_count || kStepDiagramsCount != catalogue_count)
        throw std::logic_error("step-diagram table and catalogue disagree: templates missing from the table");
    return out;
}

}  // namespace vantiro::framelist
