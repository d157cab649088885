// The fixture of the component tests: a session list with its default session "Default", as the
// programs have them between start-up and shutdown, and a scratch folder for tables.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/components/startup.h"
#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"

namespace kavori::testing {

class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartupComponents();
        List = SessionList();
        Default = GetDefaultSession();
    }
    void TearDown() override { ShutdownComponents(); }

    TKAVORISessionList* List = nullptr;
    TKAVORISession* Default = nullptr;
    ScratchDir Dir;
};

// The message of the database error `action` raised; empty when it raised none.
template <typename F>
std::string DatabaseErrorOf(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (const EKAVORIEngineError&) {
        throw;
    } catch (const rtl::EDatabaseError& e) {
        return e.Message;
    }
    return {};
}

}  // namespace kavori::testing
