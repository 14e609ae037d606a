#include "core/service_locator.h"

namespace mavunt::core {

ServiceLocator& ServiceLocator::instance() {
    static ServiceLocator locator;
    return locator;
}

} // namespace mavunt::core
