// Fixed tables of the built-in shooting-procedure catalogue.
// The rows are plain data; the procedures module turns them into StepSpec and
// TemplateSpec records when it loads.
#pragma once
#include <cstddef>

namespace vantiro::catalogue {

// Index into the host's CATEGORY_PHASES / CATEGORY_KINDS sequences.
enum Phase : unsigned char { BEFORE = 0, DURING = 1, AFTER = 2 };
enum Kind : unsigned char { DEKI = 0, HIN = 1, ANZEN = 2, ZAI = 3, OTHER = 4 };

struct Step {
    const char* name;      // UTF-8, exactly as catalogued
    Phase phase;
    Kind kind;
    int count;             // required_count
    bool required;
    const char* note;      // nullptr when the row has no note
};

struct Template {
    const char* key;
    const char* name;
    const char* work_type;
    const char* description;
    const Step* steps;
    std::size_t nsteps;
};

struct Group {
    const Template* templates;
    std::size_t ntemplates;
};

// One group per catalogue file, in catalogue order (positions 1..73 overall).
extern const Group kGroups[];
extern const std::size_t kGroupCount;

// Version tables.
struct AddedTemplates {   // keys first shipped in one catalogue version
    int version;
    const char* const* keys;
    std::size_t nkeys;
};
struct NameList {         // one tuple of step names; entries that point at the same
    const char* const* names;  // NameList share one tuple object
    std::size_t nnames;
};
struct AddedStepsEntry {
    const char* key;
    const NameList* names;
};
struct AddedSteps {       // steps one catalogue version added to existing templates
    int version;
    const AddedStepsEntry* entries;
    std::size_t nentries;
};

extern const AddedTemplates kAddedTemplates[];   // versions 2, 3, 4
extern const std::size_t kAddedTemplatesCount;
extern const AddedSteps kAddedSteps[];           // versions 2, 4, 5
extern const std::size_t kAddedStepsCount;

}  // namespace vantiro::catalogue
