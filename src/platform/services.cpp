#include "platform/services.h"

namespace zelvo::platform {

namespace {
Services current;
}

void install(const Services& services) { current = services; }
const Services& services() { return current; }

}  // namespace zelvo::platform
