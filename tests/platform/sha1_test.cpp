/*
 * Feeds known messages to Sha1, in one update or in many, and compares the hex digest with the
 * expected text.
 */
#include "platform/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::platform {
namespace {

// Published test vectors; the million-'a' case crosses many internal blocks and updates.
TEST(Sha1, KnownVectors) {
    struct Case {
        std::string input;
        int repeat;
        const char* digest;
    };
    const Case cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        Sha1 sha;
        // The last case makes 1000 updates of 1000 bytes. As 1000 is 15 blocks of 64 plus 40, most
        // updates end inside a block and the remainder must carry over.
        for (int i = 0; i < c.repeat; ++i) {
            sha.update(c.input.data(), c.input.size());
        }
        EXPECT_EQ(sha.hex_digest(), c.digest);
    }
}

} // namespace
} // namespace tolvane::platform
