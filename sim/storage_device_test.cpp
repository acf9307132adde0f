/*
 * Checks how a storage device maps a client's path into its root folder, and that its CGI refuses
 * a request whose cookie lacks the session key. The fixture joins the device to a simulated back
 * end and a web server, with its folders under a temporary one. The path test calls ResolveInRoot
 * directly, while the CGI test goes over real HTTP and needs curl on the machine.
 */
#include "sim/storage_device.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_file_server.h"
#include "sim/web_server.h"

namespace {

class StorageDeviceTest : public ::testing::Test {
protected:
    // The HTTP status curl gets for the get-data-point CGI with these extra arguments.
    std::string Fetch(const std::string& args) {
        const std::string command = "curl -s -o /dev/null -w '%{http_code}' " + args + " '" + web.BaseUrl() +
                                    "/cgi/get_data_point?din=1&data=%7B%22data%22%3A%5B%7B%22num%22%3A%222%22%7D%5D%7D'";
        // Stays empty when popen fails, so the status comparisons then fail.
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[16] = {};
            while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        return out;
    }

    vx::testing::ScopedTempDir dir{"nex_storage_device"};
    sim::Backend backend;
    sim::DeviceService devices{backend};
    sim::FileServerService files{backend};
    sim::WebServer web;
    sim::StorageDevice device{9, 77, dir.Path() + "/root", dir.Path() + "/recv", devices, files};
};

TEST_F(StorageDeviceTest, NoPathLeadsOutOfTheDevicesFolder) {
    const std::string root = dir.Path() + "/root";
    struct Case {
        const char* path;
        std::string real;
    };
    // An empty string means refused. In a/./b/../c the dot is dropped and .. takes b away, leaving
    // a/c; a/../../x climbs one level above the root.
    const Case cases[] = {
        {"docs\\report.pdf", root + "/docs/report.pdf"}, {"/photos", root + "/photos"}, {"a/./b/../c", root + "/a/c"},
        {"C:x", root + "/C:x"}, {"a/../../x", ""}, {"..\\..\\x", ""}, {"..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(device.ResolveInRoot(c.path), c.real) << c.path;
}

TEST_F(StorageDeviceTest, TheCgiWantsTheSessionKeyInACookie) {
    device.ServeCgi(web, "key1");
    EXPECT_EQ(Fetch(""), "403");
    EXPECT_EQ(Fetch("-H 'Cookie: skey=other'"), "403");
    EXPECT_EQ(Fetch("-H 'Cookie: skey=key1'"), "200");
    // The query's data asks for num 2; the two requests answered 403 leave no entry.
    EXPECT_EQ(device.Fetches(), std::vector<uint32_t>{2});
}

}  // namespace
