// The main of the core's test binary. The core's process-wide objects live until the process ends,
// so a test that follows another one in the same process would see their state: CTest runs each
// test in a process of its own, and this guard makes any other way of running them fail loudly.
#include <gtest/gtest.h>

#include "core/hub.h"

namespace {

class OneTestPerProcess : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override {
        if (m_nStarted++ > 0 && (GetMainTask() != nullptr || GetAppNotify() != nullptr)) {
            ADD_FAILURE() << info.name()
                          << ": the core was already started by an earlier test in this process; run the "
                             "core's tests one per process (ctest, or --gtest_filter with one test)";
        }
    }

private:
    int m_nStarted = 0;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new OneTestPerProcess);
    return RUN_ALL_TESTS();
}
