/*
 * Resolves each listed operation in turn through the caller's resolver and stores it, cast to its
 * own function type, in a local table. The caller's table changes only when every operation
 * resolves; the first missing one ends the bind with a message naming its ordinal and name.
 */
#include "device/DeviceLibrary.h"

#include "platform/Text.h"

namespace device {

BindResult BindOperations(DeviceLibrary& lib, Resolver resolve, void* context) {
    // Filled here so that a failed bind leaves `lib` as it was.
    DeviceLibrary bound;
    // Advances once per listed operation, so kOperations must hold them in list order.
    int index = 0;
#define QDX_BIND(ORD, NAME, PARAMS, ARGS)                                                         \
    {                                                                                             \
        const Operation& op = kOperations[index++];                                               \
        void* fn = resolve(context, op);                                                          \
        if (fn == nullptr) {                                                                      \
            return {false, platform::FormatText(L"The device library has no operation %d (%ls).", \
                                                op.ordinal, platform::Widen(op.name).c_str())};   \
        }                                                                                         \
        bound.NAME = reinterpret_cast<NAME##Fn>(fn);                                              \
    }
    QDX_OPERATIONS(QDX_BIND)
#undef QDX_BIND
    lib = bound;
    return {true, {}};
}

}  // namespace device
