// Stand-ins for module body pieces that have not landed yet. Each is removed
// from here when its real definition is added in its own file.
#include "authenticity.h"

namespace vantiro::authenticity {}  // namespace vantiro::authenticity
