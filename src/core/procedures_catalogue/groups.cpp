// The catalogue groups in catalogue order; positions 1..73 run through them in turn.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {

extern const Group kEarthwork;
extern const Group kReinforcedConcrete;
extern const Group kSteel;
extern const Group kPavingDrainage;
extern const Group kTemporaryDemolition;
extern const Group kFinishes;
extern const Group kBlockWoodMetal;
extern const Group kExteriorServices;
extern const Group kBridgeTunnel;
extern const Group kRoadRiverDam;
extern const Group kCommonRecords;
extern const Group kRenovationExterior;
extern const Group kRenovationInterior;
extern const Group kAsbestosWaste;

const Group kGroups[] = {
    kEarthwork,  // positions 1 to 5
    kReinforcedConcrete,  // positions 6 to 9
    kSteel,  // positions 10 to 12
    kPavingDrainage,  // positions 13 to 18
    kTemporaryDemolition,  // positions 19 to 21
    kFinishes,  // positions 22 to 28
    kBlockWoodMetal,  // positions 29 to 35
    kExteriorServices,  // positions 36 to 43
    kBridgeTunnel,  // positions 44 to 48
    kRoadRiverDam,  // positions 49 to 52
    kCommonRecords,  // positions 53 to 56
    kRenovationExterior,  // positions 57 to 63
    kRenovationInterior,  // positions 64 to 70
    kAsbestosWaste,  // positions 71 to 73
};
const std::size_t kGroupCount = std::size(kGroups);

}  // namespace vantiro::catalogue
