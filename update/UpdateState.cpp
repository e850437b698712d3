/*
 * Keeps one text behind a mutex, so readers never see it half-written; Set hands each new text to
 * the observer.
 */
#include "update/UpdateState.h"

namespace update {

void SharedText::Set(std::wstring text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
    // The observer runs with the lock held, so calling Set or Get from it would deadlock.
    if (observer_) observer_(text_);
}

std::wstring SharedText::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void SharedText::SetObserver(std::function<void(const std::wstring&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace update
