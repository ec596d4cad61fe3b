/*
 * Converts hot key descriptors to and from JSON through one field table, which keeps both
 * directions on the same key names.
 */
#include "kit/system/ZanthHotkeyDescriptor.h"

#include "kit/platform/JsonRecord.h"

namespace zanth {

namespace {

// Built once, on first use. A new descriptor field needs a row here to be written and read.
const auto& descriptorTable() {
    using R = ZanthHotkeyDescriptor;
    static const auto table = json::recordTable<R>("hot key", json::required("keyCode", &R::keyCode),
                                                   json::required("carbonModifiers", &R::carbonModifiers));
    return table;
}

}  // namespace

json::Json ZanthHotkeyDescriptor::toJson() const { return descriptorTable().write(*this); }

ZanthHotkeyDescriptor ZanthHotkeyDescriptor::fromJson(const json::Json& object) {
    return descriptorTable().read(object);
}

}  // namespace zanth
