/*
 * Runs two tables of text through artworkIdFromInput, which reduces a bare number or a Pixiv link
 * to the artwork ID as a string of digits. The first table pairs each accepted form with the ID it
 * must give, the second lists forms that must give std::nullopt. The tables meet at the limits: 12
 * digits pass and 13 fail, a /zh-tw/ prefix passes and /english/ fails.
 */
#include "pixiv/artwork_input.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct InputCase {
    const char *input;
    std::optional<std::string> id;
};

// The result is a normalised ID, not a slice of the input: spaces and leading zeros go, so
// "00100001" gives "100001", and letter case in the host and path does not matter.
TEST(ArtworkInput, AcceptsIdsAndArtworkLinks)
{
    const InputCase cases[] = {
        {"100001", "100001"},
        {"  100001 \n", "100001"},
        {"00100001", "100001"},
        {"https://www.pixiv.net/artworks/100001", "100001"},
        {"http://pixiv.net/artworks/100001/", "100001"},
        {"www.pixiv.net/artworks/100001", "100001"},
        {"https://www.pixiv.net/en/artworks/100001", "100001"},
        {"https://www.pixiv.net/zh-tw/artworks/100001", "100001"},
        {"https://www.pixiv.net/member_illust.php?mode=medium&illust_id=100001", "100001"},
        {"https://www.pixiv.net/member_illust.php?illust_id=100001#top", "100001"},
        {"https://pixiv.net/i/100001", "100001"},
        {"pixiv.net/i/100001", "100001"},
        {"https://www.pixiv.net/artworks/100001?utm_source=x#1", "100001"},
        {"HTTPS://WWW.PIXIV.NET/ARTWORKS/100001", "100001"},
        {"123456789012", "123456789012"},
    };
    for (const InputCase &c : cases)
        EXPECT_EQ(artworkIdFromInput(c.input), c.id) << c.input;
}

TEST(ArtworkInput, RefusesEverythingElse)
{
    const char *const cases[] = {
        "",
        "   ",
        "abc",
        "0",
        "000",
        "1234567890123", // longer than any artwork ID
        "-5",
        "12 34",
        "100001'; DROP TABLE users; --",
        "https://example.com/artworks/100001",
        "https://www.pixiv.net.example.com/artworks/100001",
        "https://notpixiv.net/artworks/100001",
        "https://www.pixiv.net/users/100001",
        "https://www.pixiv.net/artworks/12a",
        "https://www.pixiv.net/artworks/",
        "https://www.pixiv.net/artworks/100001/extra",
        "https://www.pixiv.net/english/artworks/100001",
        "https://www.pixiv.net/member_illust.php?mode=medium",
        "https://www.pixiv.net/member_illust.php?illust_id=",
        "ftp://www.pixiv.net/artworks/100001",
    };
    for (const char *input : cases)
        EXPECT_EQ(artworkIdFromInput(input), std::nullopt) << input;
}

} // namespace
} // namespace velto
