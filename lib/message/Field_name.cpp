#include "message/Field_name.h"

#include <ostream>

namespace Vexo {

std::ostream& operator<<(std::ostream& out, const field_name& name) { return out << name.view(); }

}  // namespace Vexo
