// The command line of the apps: "--name value" pairs and "--flag" switches, each name one the app
// knows. Bad input ends in a message on standard error and a false result, never in a guess.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "platform/base/net.h"

namespace apps {

class Options {
public:
    Options(const char* program, const char* usage) : m_program(program), m_usage(usage) {}

    bool Parse(int argc, char** argv, std::initializer_list<const char*> names,
               std::initializer_list<const char*> flags = {}) {
        for (int i = 1; i < argc; ++i) {
            const std::string name = argv[i];
            auto is = [&name](std::initializer_list<const char*> list) {
                for (const char* n : list) {
                    if (name == n) return true;
                }
                return false;
            };
            if (is(flags)) {
                m_flags.insert(name);
            } else if (is(names) && i + 1 < argc) {
                m_values[name] = argv[++i];
            } else {
                return Usage();
            }
        }
        return true;
    }

    bool Flag(const std::string& name) const { return m_flags.count(name) != 0; }

    std::string Text(const std::string& name, const std::string& fallback) const {
        auto it = m_values.find(name);
        return it == m_values.end() ? fallback : it->second;
    }

    // The decimal value of `name` (or `fallback`), refused unless it lies in [min, max].
    bool Number(const std::string& name, uint64_t fallback, uint64_t min, uint64_t max, uint64_t& out) const {
        out = fallback;
        bool valid = true;
        auto it = m_values.find(name);
        if (it != m_values.end()) {
            const std::string& text = it->second;
            char* end = nullptr;
            out = std::strtoull(text.c_str(), &end, 10);
            valid = !text.empty() && text[0] != '-' && *end == '\0';
        }
        if (!valid || out < min || out > max) {
            std::fprintf(stderr, "%s: %s must be a number from %llu to %llu\n", m_program, name.c_str(),
                         static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
            return false;
        }
        return true;
    }

    // "--lan-ip A", when given, makes LAN code take A as this machine's address, the one it offers
    // files at and whose subnet it takes offers from. Two programs on loopback move files over the
    // LAN only with 127.0.0.1; with an address on no local subnet (198.51.100.1) each refuses the
    // other's offer and the file server carries the file. Refused unless A is an IPv4 address.
    bool ApplyLanIp() const {
        auto it = m_values.find("--lan-ip");
        if (it == m_values.end()) return true;
        const uint32_t ip = vxnet_strtoip(it->second.c_str());
        if (ip == 0) {
            std::fprintf(stderr, "%s: --lan-ip must be an IPv4 address\n", m_program);
            return false;
        }
        vx::SetLocalIpOverride(ip);
        return true;
    }

private:
    bool Usage() const {
        std::fprintf(stderr, "usage: %s %s\n", m_program, m_usage);
        return false;
    }

    const char* m_program;
    const char* m_usage;
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
};

}  // namespace apps
