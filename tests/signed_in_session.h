// The end-to-end tests' session: the flat API started in the plug-in's order on a manual clock,
// the fake host channel in front of the simulated back end, and a signed-in account.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/messaging/data_point.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_login.h"
#include "sim/fake_host_channel.h"

namespace e2e {

inline constexpr uint64_t kAccount = 123456789;
inline constexpr uint64_t kTinyId = 0x0011223344556677ULL;

// Records the events and keeps the values of every received data point.
class CapturingListener : public core::testing::RecordingListener {
public:
    void OnRecv(const tag_st_dp_source* source, const char* apiName, uint32_t apiNameLen,
                const tag_st_data_point* points, uint32_t count) override {
        {
            std::lock_guard lock(m_mutex);
            for (uint32_t i = 0; points && i < count; ++i) {
                const tag_st_dp_buf& value = points[i].bufValueData;
                m_values.emplace_back(reinterpret_cast<const char*>(value.pBuf),
                                      value.pBuf ? value.dwLen : 0);
            }
        }
        RecordingListener::OnRecv(source, apiName, apiNameLen, points, count);
    }
    std::vector<std::string> Values() const {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_values;
};

// Outlives "Main", which may still report after a test.
inline CapturingListener& Listener() {
    static auto* listener = new CapturingListener;
    return *listener;
}

class SignedInSession {
public:
    SignedInSession() {
        m_bStarted = DeviceSdkApi::Initialize(m_dir.Path(), &Listener());
        DeviceSdkApi::InitFileTransfer((m_dir.Path() + "/recv").c_str(), nullptr);
        host = std::make_unique<sim::FakeHostChannel>(backend);
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        account.bufA2 = CBIBuffer(8, 0xA2);
        account.bufD2 = CBIBuffer(40, 0xD2);
        account.bufD2Key = CBIBuffer(16, 0x6B);
        login.SetAccount(kAccount, account);
    }
    // True once the account is signed in.
    bool SignIn() {
        if (!m_bStarted || !DeviceSdkApi::Login(kAccount)) return false;
        Settle();
        return DeviceSdkApi::GetTinyId() == kTinyId;
    }
    // Runs what is due now on every task.
    void Settle() { clock->Advance(0); }
    const std::string& Dir() const { return m_dir.Path(); }

    vx::ScopedManualClock clock;  // before "Main" and the host's task start
    sim::Backend backend;
    sim::LoginService login{backend};
    std::unique_ptr<sim::FakeHostChannel> host;

private:
    vx::testing::ScopedTempDir m_dir{"nex_e2e"};
    bool m_bStarted = false;
};

}  // namespace e2e
