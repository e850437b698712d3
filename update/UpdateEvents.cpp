/*
 * Holds the listeners that the engine's events go to, by pointer: listeners are added and removed
 * here, and detail::Listeners hands out the list and its size.
 */
#include "update/UpdateEvents.h"

#include <algorithm>
#include <vector>

namespace update {
namespace {
std::vector<UpdateEvents*> listeners;
}

void AddUpdateEvents(UpdateEvents* listener) { listeners.push_back(listener); }

void RemoveUpdateEvents(UpdateEvents* listener) {
    // Erases every entry equal to the pointer, so a listener added twice goes at once; a pointer
    // not in the list changes nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

namespace detail {
// The returned array stays valid only until the next add or remove, since push_back may move it.
UpdateEvents* const* Listeners(size_t& count) {
    count = listeners.size();
    return listeners.data();
}
}  // namespace detail

}  // namespace update
