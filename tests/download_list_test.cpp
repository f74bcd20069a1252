/*
 * Pins down the built-in download list and the functions that turn an entry into a path on disk.
 * The list tests fix its size, the positions of its series of names, the extensions, uniqueness
 * and the shape of the URLs. The path tests cover joining and the choice between the library
 * folder and its Samples folder. Inserting, removing or reordering entries means adjusting the
 * indices and counts here.
 */
#include "download/download_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace velmora {
namespace {

TEST(DownloadList, HasAllEntriesWithRootFilesFirst) {
    // ASSERT, not EXPECT: the loop below indexes both lists and must not run on shorter ones.
    ASSERT_EQ(DOWNLOAD_FILES.size(), 208u);
    ASSERT_EQ(ROOT_FILES.size(), 4u);
    const char* expected_roots[] = {"Tavenor VLMR.nicnt", "Velmora.nkc", "Velmora.nkr", "Wallpaper.png"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ROOT_FILES[i], expected_roots[i]);
        EXPECT_EQ(DOWNLOAD_FILES[i].name, ROOT_FILES[i]) << "index " << i;
    }
}

TEST(DownloadList, RangeBoundariesSitAtTheirIndices) {
    struct Row {
        std::size_t index;
        const char* name;
    };
    // Numbered series are given by their first and last entry. Synth Pad 01 at 5 and 07 at 11
    // leave exactly seven places, so an entry added or lost earlier in the list shows up as a
    // shifted name.
    const Row rows[] = {
        {4, "Shimmer.nkx"},
        {5, "Synth Pad 01.nkx"},           {11, "Synth Pad 07.nkx"},
        {12, "A Pad.ncw"},                 {23, "G# Pad.ncw"},
        {24, "Mellow_Upright_01.nkx"},     {29, "Mellow_Upright_06.nkx"},
        {30, "Grand_Upright_01.nkx"},      {34, "Grand_Upright_05.nkx"},
        {35, "Grand_Upright_PRO_01.nkx"},  {65, "Grand_Upright_PRO_31.nkx"},
        {66, "Damper_Upright_01.nkx"},     {67, "Damper_Upright_02.nkx"},
        {68, "Silver_Grand_01.nkx"},       {73, "Silver_Grand_06.nkx"},
        {74, "Italian_Grand_01.nkx"},      {79, "Italian_Grand_06.nkx"},
        {80, "Italian_Grand_PRO_01.nkx"},  {108, "Italian_Grand_PRO_29.nkx"},
        {109, "Royal_Grand_3D_01.nkx"},    {124, "Royal_Grand_3D_16.nkx"},
        {125, "Grand_Imperial_01.nkx"},    {130, "Grand_Imperial_06.nkx"},
        {131, "Damper Grand.nkx"},
        {132, "Ballad EP1.nkx"},           {133, "Ballad EP2.nkx"},
        {134, "Cristal_FM_01.nkx"},        {137, "Cristal_FM_04.nkx"},
        {138, "DX_EP_01.nkx"},             {143, "DX_EP_06.nkx"},
        {144, "Rhodes_A_01.nkx"},          {148, "Rhodes_A_05.nkx"},
        {149, "Rhodes_B_01.nkx"},          {153, "Rhodes_B_05.nkx"},
        {154, "Organ_Bright.nkx"},         {155, "Organ_Dark.nkx"},
        {156, "Organ_Gospel_01.nkx"},      {158, "Organ_Gospel_03.nkx"},
        {159, "Organ_Pipe.nkx"},           {161, "Brass_POP.nkx"},
        {162, "Sax_Alto_01.nkx"},          {163, "Sax_Alto_02.nkx"},
        {164, "Sax_Tenor_01.nkx"},         {165, "Sax_Tenor_02.nkx"},
        {166, "Trompa_01.nkx"},            {169, "Trompa_04.nkx"},
        {170, "Acordeon_Oitavado_01.nkx"}, {174, "Acordeon_Oitavado_05.nkx"},
        {175, "Acordeon Violin.nkx"},
        {176, "Clav_01.nkx"},              {178, "Clav_03.nkx"},
        {179, "Clav_Wah_01.nkx"},          {180, "Clav_Wah_02.nkx"},
        {181, "Lead_Sine.nkx"},            {184, "Moog_Tri.nkx"},
        {185, "Bell_D50.nkx"},             {189, "Synth_Reverse.nkx"},
        {190, "Strings_Sus_01.nkx"},       {199, "Strings_Sus_10.nkx"},
        {200, "Strings_Arco_Comp_01.nkx"}, {206, "Strings_Arco_Comp_07.nkx"},
        {207, "Strings_Staccato.nkx"},
    };
    ASSERT_EQ(DOWNLOAD_FILES.size(), 208u);
    for (const Row& row : rows) {
        EXPECT_EQ(DOWNLOAD_FILES[row.index].name, row.name) << "index " << row.index;
    }
}

TEST(DownloadList, ExtensionCounts) {
    std::map<std::string, int> counts;
    for (const DownloadEntry& e : DOWNLOAD_FILES) {
        // rfind takes the last dot, and substr(dot) below keeps it, so the keys read ".nkx" and
        // not "nkx".
        const auto dot = e.name.rfind('.');
        ASSERT_NE(dot, std::string::npos) << e.name;
        ++counts[e.name.substr(dot)];
    }
    // The counts add up to the full list: 192 + 12 + 4 single files = 208.
    const std::map<std::string, int> expected = {
        {".nkx", 192}, {".ncw", 12}, {".nicnt", 1}, {".nkc", 1}, {".nkr", 1}, {".png", 1},
    };
    EXPECT_EQ(counts, expected);
}

TEST(DownloadList, NamesAndUrlsAreUniqueAndNamesHaveNoSeparator) {
    std::set<std::string> names;
    std::set<std::string> urls;
    for (const DownloadEntry& e : DOWNLOAD_FILES) {
        // insert().second is false when the name was there already. Two entries with one name
        // would be written to the same destination.
        EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
        EXPECT_TRUE(urls.insert(e.url).second) << "duplicate url " << e.url;
        // A slash would make part of the name a folder when the destination path is joined.
        EXPECT_EQ(e.name.find('/'), std::string::npos) << e.name;
    }
}

TEST(DownloadList, EveryUrlPointsAtTheFileHost) {
    constexpr std::string_view scheme = "https://";
    constexpr std::string_view query_prefix = "export=download&id=";
    for (std::size_t i = 0; i < DOWNLOAD_FILES.size(); ++i) {
        SCOPED_TRACE("index " + std::to_string(i) + ": " + DOWNLOAD_FILES[i].url);
        std::string_view url = DOWNLOAD_FILES[i].url;

        // Each part is asserted before it is cut off, since remove_prefix past the end is
        // undefined.
        ASSERT_TRUE(url.starts_with(scheme));
        url.remove_prefix(scheme.size());
        const auto slash = url.find('/');
        ASSERT_NE(slash, std::string_view::npos);
        EXPECT_EQ(url.substr(0, slash), FILE_HOST);
        // Leaves the slash in place, so the path compares as "/uc".
        url.remove_prefix(slash);

        const auto qmark = url.find('?');
        ASSERT_NE(qmark, std::string_view::npos);
        EXPECT_EQ(url.substr(0, qmark), "/uc");
        std::string_view query = url.substr(qmark + 1);
        ASSERT_TRUE(query.starts_with(query_prefix));
        const std::string_view id = query.substr(query_prefix.size());

        // Entry 137 has an id one character shorter than the others; it is picked by index, so it
        // moves with the order.
        EXPECT_EQ(id.size(), i == 137 ? 32u : 33u);
        // front() on an empty view is undefined, hence the ASSERT.
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(id.front(), '1');
        for (char c : id) {
            const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9') || c == '-' || c == '_';
            EXPECT_TRUE(allowed) << "bad character '" << c << "'";
        }
    }
}

TEST(DownloadPaths, JoinPath) {
    // One separator results whether or not the first part already ends in one.
    EXPECT_EQ(join_path({"/a/", "Velmora", "x"}), "/a/Velmora/x");
    EXPECT_EQ(join_path({"/a", "Velmora"}), "/a/Velmora");
    // An empty first part adds no separator, so the result stays relative.
    EXPECT_EQ(join_path({"", "x"}), "x");
    // A later absolute part discards what was joined before it.
    EXPECT_EQ(join_path({"/a", "/b", "c"}), "/b/c");
}

TEST(DownloadPaths, EntryDestination) {
    struct Case {
        const char* install;
        const char* name;
        const char* expected;
    };
    // Root files land directly in the library folder, other names in Samples. The lower-case
    // wallpaper.png goes to Samples because names are compared exactly, and a trailing slash on
    // the install path changes nothing.
    const Case cases[] = {
        {"/opt/lib", "Wallpaper.png", "/opt/lib/Velmora/Wallpaper.png"},
        {"/opt/lib", "Tavenor VLMR.nicnt", "/opt/lib/Velmora/Tavenor VLMR.nicnt"},
        {"/opt/lib", "Shimmer.nkx", "/opt/lib/Velmora/Samples/Shimmer.nkx"},
        {"/opt/lib", "C# Pad.ncw", "/opt/lib/Velmora/Samples/C# Pad.ncw"},
        {"/opt/lib", "wallpaper.png", "/opt/lib/Velmora/Samples/wallpaper.png"},
        {"/opt/lib/", "Shimmer.nkx", "/opt/lib/Velmora/Samples/Shimmer.nkx"},
        {"/opt/lib/", "Velmora.nkc", "/opt/lib/Velmora/Velmora.nkc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_destination(c.install, c.name), c.expected)
            << "install=" << c.install << " name=" << c.name;
    }
}

TEST(DownloadPaths, OnlyListedRootFilesAreRoot) {
    for (const std::string& root : ROOT_FILES) {
        EXPECT_TRUE(is_root_file(root)) << root;
    }
    // Near misses: a different case, a trailing space, an ordinary sample and an empty name are
    // not root files.
    EXPECT_FALSE(is_root_file("wallpaper.png"));
    EXPECT_FALSE(is_root_file("Velmora.nkc "));
    EXPECT_FALSE(is_root_file("Shimmer.nkx"));
    EXPECT_FALSE(is_root_file(""));
}

}  // namespace
}  // namespace velmora
