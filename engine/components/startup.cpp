/*
 * Counts nested start-ups under a mutex, so that just the outermost pair of calls creates and
 * frees the global session list.
 */
#include "engine/components/startup.h"

#include <cassert>
#include <mutex>

#include "engine/components/session.h"
#include "engine/components/session_list.h"

namespace kavori {

namespace {

std::mutex StartupLock;
int StartupCount = 0;

}  // namespace

void StartupComponents() {
    std::lock_guard<std::mutex> guard(StartupLock);
    // The count rises even on this early return: after two start-ups the first shutdown only takes
    // it from 2 to 1.
    if (StartupCount++ > 0) return;
    assert(SessionList() == nullptr);
    SetSessionList(new TKAVORISessionList());
    // The first session of the list is its default one.
    auto* session = new TKAVORISession(nullptr);
    session->SetSessionName("Default");
}

void ShutdownComponents() {
    std::lock_guard<std::mutex> guard(StartupLock);
    assert(StartupCount > 0);
    if (--StartupCount > 0) return;
    delete SessionList();
    SetSessionList(nullptr);
}

}  // namespace kavori
