// Start-up and shutdown of the components: counted, with the session list and its default
// session living from the first start-up to the balancing shutdown.
#include "engine/components/startup.h"

#include <gtest/gtest.h>

#include "engine/components/session.h"
#include "engine/components/session_list.h"

namespace kavori {
namespace {

TEST(Startup, NestedCallsKeepOneListUntilTheLastShutdown) {
    ASSERT_EQ(SessionList(), nullptr);
    struct Step {
        bool start;
        bool listAfter;
    };
    const Step steps[] = {{true, true}, {false, true}, {true, true}, {false, true}, {false, false}};
    StartupComponents();
    TKAVORISessionList* list = SessionList();
    ASSERT_NE(list, nullptr);
    TKAVORISession* session = GetDefaultSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->SessionName(), "Default");
    EXPECT_TRUE(session->IsDefault());
    EXPECT_EQ(session->Owner(), nullptr);
    EXPECT_EQ(list->Count(), 1);
    // A session the program makes lives in the list and goes with it.
    auto* own = new TKAVORISession(nullptr);
    own->SetSessionName("Mine");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.start ? "start-up" : "shutdown");
        if (step.start)
            StartupComponents();
        else
            ShutdownComponents();
        if (step.listAfter) {
            EXPECT_EQ(SessionList(), list);
            EXPECT_EQ(GetDefaultSession(), session);
            EXPECT_EQ(list->FindSession("Mine"), own);
        } else {
            EXPECT_EQ(SessionList(), nullptr);
        }
    }
    // Started again, everything is new.
    StartupComponents();
    ASSERT_NE(SessionList(), nullptr);
    EXPECT_EQ(SessionList()->Count(), 1);
    EXPECT_EQ(SessionList()->FindSession("Mine"), nullptr);
    EXPECT_EQ(GetDefaultSession()->SessionName(), "Default");
    ShutdownComponents();
    EXPECT_EQ(SessionList(), nullptr);
}

}  // namespace
}  // namespace kavori
