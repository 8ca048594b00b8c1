#include "base/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// What libzip, checking every header against the directory, reads of what the writer wrote:
// names (UTF-8 among them), bytes and order, an empty member and a large one included.
TEST(Zip, WhatTheWriterWritesReadsBackWhole) {
    std::string large;
    for (int i = 0; i < 100000; ++i) {
        large += static_cast<char>((i * 7919) % 251);
    }
    const std::vector<ZipMember> members = {
        {"House.crate", "some bytes"},
        {"Empty.crate", ""},
        {"Caf\xC3\xA9%%Br\xC3\xBC"
         "ck.crate",
         std::string(5000, 'a')},
        {"large.bin", large},
    };
    const std::vector<ZipMember> back = read_zip(write_zip(members));
    ASSERT_EQ(back.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(back[i].name, members[i].name);
        EXPECT_EQ(back[i].data, members[i].data) << members[i].name;
    }
    EXPECT_TRUE(read_zip(write_zip({})).empty());
}

// Each member reaches the sink when it is added, so a writer never holds the archive; past
// 65,535 members the directory's end needs its Zip64 records, and libzip finds every member.
TEST(Zip, MembersGoToTheSinkAsTheyComeAndManyMembersStayReadable) {
    std::string out;
    std::size_t before_last = 0;
    ZipWriter writer([&out](std::string_view bytes) { out.append(bytes); });
    const int count = 70000;
    for (int i = 0; i < count; ++i) {
        before_last = out.size();
        writer.add(std::to_string(i) + ".crate", "track " + std::to_string(i));
        ASSERT_GT(out.size(), before_last);
    }
    const std::size_t members_only = out.size();
    writer.finish();
    EXPECT_GT(out.size(), members_only);

    const ZipReader reader(out);
    ASSERT_EQ(reader.size(), static_cast<std::size_t>(count));
    for (const int i : {0, 65534, 65535, count - 1}) {
        EXPECT_EQ(reader.name(static_cast<std::size_t>(i)), std::to_string(i) + ".crate");
        EXPECT_EQ(reader.data(static_cast<std::size_t>(i)), "track " + std::to_string(i));
    }
}

} // namespace
} // namespace tolvane
