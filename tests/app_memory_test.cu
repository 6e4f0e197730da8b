// The memory probe's cgroup room and the streamed run's budget sized from the room.

#include <gtest/gtest.h>

#include <string>

#include "app/pipeline/tovcufracls_launch.h"
#include "app/util/tovcufracls_memory.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda::fractallevelset;

namespace {

class CgroupRoom : public apptest::scratchdir {
protected:
    CgroupRoom() : apptest::scratchdir("cgroup_") {}

    // A cgroup directory under the fake mount with its limit and usage files.
    void group(const std::string& dir, const char* limitfile, const std::string& limit,
               const char* usagefile, const std::string& usage)
    {
        ASSERT_EQ(std::system(("mkdir -p '" + path(dir) + "'").c_str()), 0);
        write(dir + "/" + limitfile, limit + "\n");
        write(dir + "/" + usagefile, usage + "\n");
    }
    double room() const
    {
        return memory_cgroup_room(path("self_cgroup").c_str(), path("fs").c_str());
    }
};

TEST_F(CgroupRoom, VersionTwoTakesTheTightestLimitUpTheTree)
{
    write("self_cgroup", "0::/job/step\n");
    group("fs/job", "memory.max", "1000000", "memory.current", "400000");
    write("fs/cgroup.controllers", "cpu memory\n");
    group("fs/job/step", "memory.max", "max", "memory.current", "300000");
    // The step has no limit of its own; the job's leaves 600000.
    EXPECT_DOUBLE_EQ(room(), 600000.0);
    group("fs/job/step", "memory.max", "500000", "memory.current", "300000");
    EXPECT_DOUBLE_EQ(room(), 200000.0);
    // Usage at or past the limit leaves nothing.
    group("fs/job/step", "memory.max", "500000", "memory.current", "700000");
    EXPECT_DOUBLE_EQ(room(), 0.0);
}

TEST_F(CgroupRoom, VersionOneAndNamespacedViews)
{
    struct Case {
        const char* what;
        const char* self;
        const char* dir;  // where the limit files are, under fs/memory
        const char* limit;
        double want;
    } cases[] = {
        {"its own cgroup", "4:memory:/a/b\n", "a/b", "8000", 5000.0},
        {"controllers named together", "3:cpu,memory:/a\n", "a", "8000", 5000.0},
        // The path of the process's cgroup is not under the mount: the mount's root is its own.
        {"namespaced", "4:memory:/elsewhere/x\n", "", "8000", 5000.0},
        {"no limit (near 2^63)", "4:memory:/a\n", "a", "9223372036854771712", -1.0},
        {"no memory hierarchy", "4:cpu:/a\n", "a", "8000", -1.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system(("rm -rf '" + path("fs") + "'").c_str()), 0);
        write("self_cgroup", c.self);
        group(std::string("fs/memory/") + c.dir, "memory.limit_in_bytes", c.limit,
              "memory.usage_in_bytes", "3000");
        EXPECT_DOUBLE_EQ(room(), c.want) << c.what;
    }
    // No cgroup file: nothing known.
    EXPECT_LT(memory_cgroup_room(path("missing").c_str(), path("fs").c_str()), 0.0);
}

TEST(StreamBudget, SizedFromTheRoomWhenNoChunkIsGiven)
{
    const double gib = double(std::size_t(1) << 30);
    const mt_budget given = mt_budget_stream(std::size_t(1) << 30);
    const std::size_t slab = std::size_t(128) << 20, window = std::size_t(32) << 20;
    // Unknown room: the default chunk as given, with a smaller slab and windows.
    const mt_budget unknown = mt_budget_room(-1.0);
    EXPECT_EQ(unknown.kept, given.kept);
    EXPECT_EQ(unknown.slab, slab);
    EXPECT_EQ(unknown.window, window);
    // Plenty of room: the kept values get half the room less the slab and the windows.
    const mt_budget wide = mt_budget_room(20.0 * gib);
    EXPECT_EQ(wide.slab, slab);
    EXPECT_EQ(wide.window, window);
    EXPECT_EQ(double(wide.kept), 10.0 * gib - double(slab + 2 * window));
    EXPECT_GE(wide.cellbits, wide.kept);
    // Little room: the chunk shrinks to a quarter of it and everything stays within the room.
    const mt_budget tight = mt_budget_room(400.0 * double(1 << 20));
    EXPECT_EQ(tight.slab, std::size_t(25) << 20);
    EXPECT_LE(double(tight.kept + tight.slab + 2 * tight.window), 400.0 * double(1 << 20));
    // A chunk given is a hard bound whatever the room.
    EXPECT_EQ(mt_budget_stream(std::size_t(8) << 20).kept, std::size_t(4) << 20);
}

}  // namespace
