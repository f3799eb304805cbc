// The fixed texts and keys of the shooting guide and of the rule-based diagram
// choice, as plain data. The module turns them into its tables when it loads.
#pragma once
#include <cstddef>

namespace vantiro::framecoach {

// Index into the host's CATEGORY_KINDS / CATEGORY_PHASES sequences.
enum Kind : unsigned char { DEKI = 0, HIN = 1, ANZEN = 2, ZAI = 3, OTHER = 4 };
enum Phase : unsigned char { BEFORE = 0, DURING = 1, AFTER = 2 };

struct KindGuide {
    Kind kind;
    const char* title;
    const char* diagram;
    const char* points[4];   // nullptr-terminated when fewer
};
extern const KindGuide kKindGuides[5];

struct PhasePoint {
    Phase phase;
    const char* point;
};
extern const PhasePoint kPhasePoints[2];

struct StepKeywordRow {
    const char* keywords[9];   // nullptr-terminated when fewer
    const char* diagram;       // nullptr: the row leaves the diagram as it is
    const char* points[3];     // nullptr-terminated when fewer
};
extern const StepKeywordRow kStepKeywords[11];

struct CautionPair {
    const char* work_type;
    const char* first;
    const char* second;
};
extern const CautionPair kWorktypeCautions[70];   // table order decides substring matches
extern const char* const kGenericCautions[2];

struct WorkDiagram {
    const char* work_type;
    const char* diagram;
};
extern const WorkDiagram kWorkDiagrams[29];

// Keyword rules of the diagram choice. A rule whose key depends on the step
// names which of the step-dependent keys it yields.
enum RuleKey : unsigned char { FIXED, SHOT_TEST, PULL_TEST, FILM, DENSITY, INSULATION };
struct DiagramRule {
    const char* keywords[6];   // nullptr-terminated when fewer
    RuleKey kind;
    const char* diagram;       // the key of a FIXED rule
};
extern const DiagramRule kDiagramRules[30];

struct Colour {
    const char* name;
    unsigned char r, g, b;
};
extern const Colour kColours[6];

}  // namespace vantiro::framecoach
