/*
 * Holds the list of files to download and works out where each one is stored. A constant table of
 * names and identifiers is turned into DownloadEntry values once, during start-up, with each
 * address built around FILE_HOST. The place on disk depends on the name: entry_destination asks
 * is_root_file and then lets join_path combine the install path, the library folder and, for names
 * outside ROOT_FILES, the samples folder. The shared data is constant once initialised, so readers
 * need no lock. Definitions here are initialised from top to bottom, so DOWNLOAD_FILES has to stay
 * below what it is built from.
 */
#include "download/download_list.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {

// A string_view over a literal is constant-initialised, so the url builder below can
// read it during dynamic initialisation without any ordering concern.
const std::string_view FILE_HOST = "drive.google.com";

// Folder placed directly under the install path. It reaches join_path as a later part, so it must
// not begin with a slash, or the install path in front of it would be dropped.
const std::string LIB_NAME = "Velmora";
// Extra folder level for names that are not in ROOT_FILES. Like the library name it has to stay
// relative. Changing it moves the destination of all those files at once, because
// entry_destination is where it enters the path.
const std::string SAMPLES_SUBFOLDER = "Samples";
const std::string INSTRUMENTS_SUBFOLDER = "Instruments";

// Names that go straight into the library folder. Each must match its row in kEntries exactly,
// including case and spaces, because whole strings are compared. A name that differs by one letter
// causes no error; the file simply ends up in the samples folder. The order of the names has no
// effect.
const std::vector<std::string> ROOT_FILES = {
    "Tavenor VLMR.nicnt",
    "Velmora.nkc",
    "Velmora.nkr",
    "Wallpaper.png",
};

namespace {

// One table row, made of two views over string literals. Literals live as long as the program, so
// the views cannot dangle, and a type that allocates nothing allows the table to be constexpr. The
// table is therefore complete before any dynamic initialisation begins, and build_download_files
// can read it from a static initialiser.
struct RawEntry {
    // The name on disk, which decides the destination and is not part of the address. Characters
    // such as the # in "A# Pad.ncw" therefore need no escaping. Names have to stay unique, since
    // two rows with the same name would resolve to the same path.
    std::string_view name;
    // Placed at the end of the address exactly as written, with no escaping. It may therefore hold
    // only characters that are valid in a URL query value, such as letters, digits, - and _; an &
    // would start a new parameter.
    std::string_view id;
};

// Placeholder identifiers: replace with the hosting service's real file identifiers before a release.
constexpr std::array<RawEntry, 208> kEntries = {{
    {"Tavenor VLMR.nicnt",       "1rhTuvqCdmPG0tmKXPDZpAemm1za7v0fH"},
    {"Velmora.nkc",              "1hvjwdbT2HwDqzuM14qHOXHlpaBqCefuv"},
    {"Velmora.nkr",              "12FSJghB6hRLeos47wGJkcU_0XXkHG5qJ"},
    {"Wallpaper.png",            "1wv1MkAuYVbpS0Jso2jKF08mmf1ULmmcW"},
    {"Shimmer.nkx",              "13xvY27DfANuRose62CHN4XDEjG1kZA5k"},
    {"Synth Pad 01.nkx",         "1XXgwFVMAqTkNp_vsgvbRysUiB9ozIfz3"},
    {"Synth Pad 02.nkx",         "1hlkV797tpnBPJAVA1BmzWimLVDP5GJtR"},
    {"Synth Pad 03.nkx",         "1d8oSJ_lNz5r-J_8u_M7AsZ7nrsoTV75Y"},
    {"Synth Pad 04.nkx",         "14sxVe9RWlBaTF6E9CPcgYBy9Lmr4PaWb"},
    {"Synth Pad 05.nkx",         "1P3gvY1pIXoQOrgRb5vPG5c6qSYhzYTFQ"},
    {"Synth Pad 06.nkx",         "1y6k1qJAH4DxD3EoA1zCC_A4cGofFQrGZ"},
    {"Synth Pad 07.nkx",         "17iHyEpp2LNY2PG17-Dum2JnkOGORtaUr"},
    {"A Pad.ncw",                "1vPq09OIvEzwj9qYUCs19aVmP2GuaEsSu"},
    {"A# Pad.ncw",               "1FfGuL8Opk-hjn45p_ed75CnrQSkZ5B70"},
    {"B Pad.ncw",                "1co8w7rqhY2yP-PTZSjQlojQU3G9dyPqA"},
    {"C Pad.ncw",                "1Xen-CnLJIrKv71KdrUiR2JHtXS-ohkdP"},
    {"C# Pad.ncw",               "1NjH_RGIoApQ_n9rTLNNUDsKPMkOG0qWP"},
    {"D Pad.ncw",                "1_VAqCt7XL2CWc6Dt0CTpvNAAWQRCZljw"},
    {"D# Pad.ncw",               "1iMkmg4HeBUuvdpdr_M0K5IQKWuonaiIF"},
    {"E Pad.ncw",                "1eClAV-Q5zVqMll8zRf8W50sr2qUGS4Li"},
    {"F Pad.ncw",                "1fvrDXTdYkuoTFzutQR8AfVNkBNhfBdFJ"},
    {"F# Pad.ncw",               "13U-YPo09rNkW1Zw9_OHp46pBMt1toKZF"},
    {"G Pad.ncw",                "1r1WkBpxtxX8ttX4xumgMtTFC6Y-Xi25m"},
    {"G# Pad.ncw",               "1tl3XZFmG5LjyJ-LOhi3yHC1oXt_8qy4_"},
    {"Mellow_Upright_01.nkx",    "13bmdOGIstriIp9ljM7r04zHBgsDgwOz6"},
    {"Mellow_Upright_02.nkx",    "1AXL7kbgGmvgoyN7b3-5saPyxFe_1DS3V"},
    {"Mellow_Upright_03.nkx",    "1BGQmmVfUZ4ZF3atnEy2pSEH093fJ9FoP"},
    {"Mellow_Upright_04.nkx",    "1TQcwcSUzRjzAvlApEau5MOhh5f_GRanc"},
    {"Mellow_Upright_05.nkx",    "1_AbCNWddooazVW6D3Ek3PXfKHja5UfYE"},
    {"Mellow_Upright_06.nkx",    "1uHWKSu8DsAnRfwV5srCLFfHHQcMZHP59"},
    {"Grand_Upright_01.nkx",     "1YzK4D6_gLtHW-zQYc85nN7jF30XioDzH"},
    {"Grand_Upright_02.nkx",     "1-nrWHutV3l-sMO927u2At1YvpmM5NyTF"},
    {"Grand_Upright_03.nkx",     "1FrCVY0dXO5PcjfZ2b30m8kvm-W8mdAd3"},
    {"Grand_Upright_04.nkx",     "1Vss1mMN7QoIQH1YUDml66yBGQAd7xbpG"},
    {"Grand_Upright_05.nkx",     "1uBQR2rBWxoQ43iEDBTwE27wh77HbLYQZ"},
    {"Grand_Upright_PRO_01.nkx", "1_9pnLDSwHxk64vTghza2pqlud_w1Nw4K"},
    {"Grand_Upright_PRO_02.nkx", "1gEj_KY88bv8_LUTElkwmfMKKbtdIJYSF"},
    {"Grand_Upright_PRO_03.nkx", "1sA5jHL7lIecb7LAVFwxtktIvq47QSXg7"},
    {"Grand_Upright_PRO_04.nkx", "12vNy6Wgd4TYLC_y3OloR0gLSp5s-kxV5"},
    {"Grand_Upright_PRO_05.nkx", "1zZJHE3P1G1AkFUX6Fx1l3DD4U2DdgQT1"},
    {"Grand_Upright_PRO_06.nkx", "1nVvEiwMqMCvfZBJCOp95Wl0Rka53ZMG7"},
    {"Grand_Upright_PRO_07.nkx", "1SRXIRFU19aC_KkD2lQ1d595wxJJoT6V3"},
    {"Grand_Upright_PRO_08.nkx", "1RZke4rnO88YlvVLWePGNr74klo10Yz2c"},
    {"Grand_Upright_PRO_09.nkx", "1HvihnAqZLmkyDilJczo4UehRiXDnB9uI"},
    {"Grand_Upright_PRO_10.nkx", "1XRxKokkJoWttOZQVcNakJSMVNWk24Pd8"},
    {"Grand_Upright_PRO_11.nkx", "1EG5nWfd2d0Wqs82ytYR-N_DRYg4CbirL"},
    {"Grand_Upright_PRO_12.nkx", "1nMBH-_3uhDGbdjPPKffezCIcqp00u87J"},
    {"Grand_Upright_PRO_13.nkx", "1UjubeOaxhMgrz2xSts5mIVPf9K9JZ89I"},
    {"Grand_Upright_PRO_14.nkx", "1lwEAJZv6XUrxlaSFMHvWLVA_BYcseSwa"},
    {"Grand_Upright_PRO_15.nkx", "1gu0G47KcXHg4Rs2a5E7SaUpfjIn7uzPJ"},
    {"Grand_Upright_PRO_16.nkx", "1Xv2kkRGNFhcZBT5g7-EsEIojCt_hhQOD"},
    {"Grand_Upright_PRO_17.nkx", "1eVuf0F-uZPwCp1MlmWt3Zwla825Gfkeo"},
    {"Grand_Upright_PRO_18.nkx", "1u0eKM5H-kT9SBG9BaJTBdv3j7y59R5Zf"},
    {"Grand_Upright_PRO_19.nkx", "1A1LYKvG5KPyyRdyO57Ojp6HQ6iTlY8K_"},
    {"Grand_Upright_PRO_20.nkx", "1qy0VptOtRY_l31pnGQwBCH2quXXJy-Ox"},
    {"Grand_Upright_PRO_21.nkx", "1QuJ-22NrE40jz_Byz-W65NO5vb180acf"},
    {"Grand_Upright_PRO_22.nkx", "1A0QN6DqJ_qkHchd4__uJGJFxUDZtqxgQ"},
    {"Grand_Upright_PRO_23.nkx", "1I-X8pIKl2T_YIrBImDyn2FfQ6OcOs1uf"},
    {"Grand_Upright_PRO_24.nkx", "1YvLyonGeuSyX1IHeEgy14IImYd5fn-KV"},
    {"Grand_Upright_PRO_25.nkx", "1KDGk7fi0B4IIlL3eZOMR0ODa_V4-FFdn"},
    {"Grand_Upright_PRO_26.nkx", "1h0QDn7veXmZJ83PCGpiRwzhT7osgQX7k"},
    {"Grand_Upright_PRO_27.nkx", "1xm1iNWjnrhAfA87xWmT1FdrdjNrDZqqw"},
    {"Grand_Upright_PRO_28.nkx", "1K8hD_kfBFuWM5tqUzXlqz35bQEWVOsfX"},
    {"Grand_Upright_PRO_29.nkx", "1HFReW0BvctVMIAxCAak9g0wUIW6RwiJ0"},
    {"Grand_Upright_PRO_30.nkx", "1leIrLWyJQZERTeMTwsGZ3fsdW0Wo0Soz"},
    {"Grand_Upright_PRO_31.nkx", "1GJon-YTR2fHHkTNelT5hLRmvH9gkEqTW"},
    {"Damper_Upright_01.nkx",    "13LGhur-wutpoSkHOImjIdbmFCCqLRqbX"},
    {"Damper_Upright_02.nkx",    "1FTysuenKhozR2hsWCX-_OqWzIRF_f4En"},
    {"Silver_Grand_01.nkx",      "11ni6ZUKSYPsmp9b2tZb-IHE_41LEyV6E"},
    {"Silver_Grand_02.nkx",      "1n6Ho9xC9GCb0ClDacg9i24jZTKSln_cF"},
    {"Silver_Grand_03.nkx",      "1ewaP72VsRe83HEO7Ne855leaWM4C0HWS"},
    {"Silver_Grand_04.nkx",      "1Kcm354G1Vnqj0TBPIwvl2VAVmdbFcmFu"},
    {"Silver_Grand_05.nkx",      "1OUPsGlG91Buq5U6advtn3LfUkKOWlPfp"},
    {"Silver_Grand_06.nkx",      "1pWMsvmMeeXyUEMqXhlDxXR6x4Wh7qOy-"},
    {"Italian_Grand_01.nkx",     "1Lm4EGObY4OZ6-NJRXsqn5onC8_4dPDzd"},
    {"Italian_Grand_02.nkx",     "1R3mmt9362MWMFAc2SnL8zzH4uL41eVTJ"},
    {"Italian_Grand_03.nkx",     "15N9cGKiwNVVVFIc5QVBduXDPzyvLyBb5"},
    {"Italian_Grand_04.nkx",     "1ixXQUUS9JyxQy_pyKsN-WKNDozsq3gq8"},
    {"Italian_Grand_05.nkx",     "1iJIfFFHIue9tTbXUFrYyfe1dKeKCEBG4"},
    {"Italian_Grand_06.nkx",     "1ypekt905BfZU0ONfc6RazG7kddFrwn-G"},
    {"Italian_Grand_PRO_01.nkx", "1UNNBJMWBWm4Co6WcxZECX2ke0wMd4F32"},
    {"Italian_Grand_PRO_02.nkx", "13_M6cM-RgKstWZ9CxqvH3YSMsVCDjAOw"},
    {"Italian_Grand_PRO_03.nkx", "1tmh2zmMV26r5Z0BBmOQWmscltLEAeelg"},
    {"Italian_Grand_PRO_04.nkx", "1mX8769uNfwmgagTfHiKlCWsC4bBB97et"},
    {"Italian_Grand_PRO_05.nkx", "1yXwLTZ10NLnJqrFxPD2rj2qj2rQcG0f6"},
    {"Italian_Grand_PRO_06.nkx", "1kM2BZ2v9kw53HPgyG15jsqKozThy94wa"},
    {"Italian_Grand_PRO_07.nkx", "16lhhT1e0rkQHIzZMzbZJ5LfzjcidIjjk"},
    {"Italian_Grand_PRO_08.nkx", "1mP0bjwy9qQ3HfaV0kwFNM2UldV7P1G9m"},
    {"Italian_Grand_PRO_09.nkx", "1L9ACQk_b78tW7regRHxspb2y3l72jWxm"},
    {"Italian_Grand_PRO_10.nkx", "1Pd7p89fXjTVkH05B7oKJ9L0BSs45jBUE"},
    {"Italian_Grand_PRO_11.nkx", "1x_BeAsMAuYP6HAhPMe6tce5Xc_fCUsFv"},
    {"Italian_Grand_PRO_12.nkx", "1zSHDeiOFcYoRcRT-TtasSrDwtr8cQAlw"},
    {"Italian_Grand_PRO_13.nkx", "11XJnMdIQJY-XWr9D9ioVglI-wXd_hgA4"},
    {"Italian_Grand_PRO_14.nkx", "1KXW5g7KB6z8gpS-Bm2BKgWzivldSyWWp"},
    {"Italian_Grand_PRO_15.nkx", "1tI7uLU9EAZCNOYNkIcWB5xISXhidAeHV"},
    {"Italian_Grand_PRO_16.nkx", "1wjSli5wZL7xmjWSww4zHgNM_x9ChiFD1"},
    {"Italian_Grand_PRO_17.nkx", "1L0rqoBGZ-va9z2gMEkc5w4h60nn_LXcY"},
    {"Italian_Grand_PRO_18.nkx", "1zHXrhaisCKLBRgwERU_fdK2CF4K3Vx8B"},
    {"Italian_Grand_PRO_19.nkx", "1kMy5BkBPuhGtg66VWaRObx2yjjlLeHFs"},
    {"Italian_Grand_PRO_20.nkx", "1ASG39MiPeopMmuaaOAOsWXQudI9WHDko"},
    {"Italian_Grand_PRO_21.nkx", "1OpBThFgmFn-grd_ps_MF1HhxPhPdivWl"},
    {"Italian_Grand_PRO_22.nkx", "1vYpv-O4SVB-ECZ9AGHnTlLa8z9qbAepb"},
    {"Italian_Grand_PRO_23.nkx", "1XXwsZGoX_bXrHNSPv4R2fan6BJAQl9uD"},
    {"Italian_Grand_PRO_24.nkx", "1TU05y_eFr0lojKUr3pLC8dweEWpUOKQ4"},
    {"Italian_Grand_PRO_25.nkx", "14UI-yXcydsqdoBJ7gmULBQ_7S1zBfb_s"},
    {"Italian_Grand_PRO_26.nkx", "1qeOXkWErmRLt43YdNQs4zxihaBivERTt"},
    {"Italian_Grand_PRO_27.nkx", "1DtLqDNdPg7FXPkqfQgpnqduubCRxODOm"},
    {"Italian_Grand_PRO_28.nkx", "1tRuH-Xb45aL02UoebEhaOgsz10AoEMro"},
    {"Italian_Grand_PRO_29.nkx", "1FiOCmTN-jS70n4e-Juq8dj0KZyncOCsK"},
    {"Royal_Grand_3D_01.nkx",    "1ZYLojF8n45jfIEdI3yy4Svv_WtT2KgdZ"},
    {"Royal_Grand_3D_02.nkx",    "1UkJFT8O0aYLBtulZy7poR1DB4dtMhIoS"},
    {"Royal_Grand_3D_03.nkx",    "13FXafMXj8hAZstIO410XTI1tBR_BuvXT"},
    {"Royal_Grand_3D_04.nkx",    "1QxkA9FafX3rNdrm7q5zB1IHMiJsAymQW"},
    {"Royal_Grand_3D_05.nkx",    "1giB7D5sdabz5pgsFrewejGxlKFxq66H4"},
    {"Royal_Grand_3D_06.nkx",    "10DIw2uidmHbI02sx0uMHb2QJW6kkGY6h"},
    {"Royal_Grand_3D_07.nkx",    "1_p6hVmwKzGqPgLtJxbOiFF9pGweedNdt"},
    {"Royal_Grand_3D_08.nkx",    "1DiH9r4yHx3hx9UziI_mb7xj-8_1TCXH9"},
    {"Royal_Grand_3D_09.nkx",    "1OEV5L_hI9YzSLAyRKL1x2GzEQ7DvP7Y3"},
    {"Royal_Grand_3D_10.nkx",    "16zGPwJWkeznSmV4SbGcow8Ew7Xov4yoQ"},
    {"Royal_Grand_3D_11.nkx",    "1fExGmtp8ju5gTnyK7F0ZHuI3hmZoOpiK"},
    {"Royal_Grand_3D_12.nkx",    "1Neun8N9Fp0u-Wrfan8I8kUd0kqZjlRw4"},
    {"Royal_Grand_3D_13.nkx",    "1GDpNbzPrNv4RkTXQbNEmb9r7dX1H0LtT"},
    {"Royal_Grand_3D_14.nkx",    "1zG5_JBCU54tJ4bE7GvShFeNyA318Kymg"},
    {"Royal_Grand_3D_15.nkx",    "1P4Bcs-KvgJb4CuPCK8OGiaNBQ5jPqgrX"},
    {"Royal_Grand_3D_16.nkx",    "1mScKaS4HfcjLOY_6kmcSoqUAJ2Q3CFk1"},
    {"Grand_Imperial_01.nkx",    "1N5KgSS5EbgkPjGUGJkHvFPWOzCXg8lOs"},
    {"Grand_Imperial_02.nkx",    "1rtToVEKrd1tOVKL8bGx7WQsIFJpyNqGA"},
    {"Grand_Imperial_03.nkx",    "1SRVHKUN2UkY4p5GWXYdc1fkTrIeWJf8m"},
    {"Grand_Imperial_04.nkx",    "19361Skuyd4B-aSQxjIYEsHnmhuc4RfHd"},
    {"Grand_Imperial_05.nkx",    "15VdVNr8iFT7ogDT2gnVTto8MEaXP3IlV"},
    {"Grand_Imperial_06.nkx",    "1w5st__Zl5lqryMMyCTwJz4H2fmMqxSNk"},
    {"Damper Grand.nkx",         "1qEjABSxj3ge-Bt__wzExnyI8rRwv3em_"},
    {"Ballad EP1.nkx",           "1vbtSQG7XWw1ZKcdXDHd42M0ug_z_pkVM"},
    {"Ballad EP2.nkx",           "1mjhgQ9iUm9cdvorV9dJ2PkLQV-DqTQPt"},
    {"Cristal_FM_01.nkx",        "1BR2aq_8GQF563FAz4_LRymn-p-mHUrrM"},
    {"Cristal_FM_02.nkx",        "1xf391_pha0DWLYqRqOMeA0ChR0wuBuPO"},
    {"Cristal_FM_03.nkx",        "10YJuTdx8C9_ZqhdJyvkHYRKmkmA4VKRw"},
    {"Cristal_FM_04.nkx",        "1gvgyUF7ZCQZ-bqMZyU4RRpGBLwuqRyi"},
    {"DX_EP_01.nkx",             "1AMpYKv7-smTEoE7AjLKiOAx8-x5P803L"},
    {"DX_EP_02.nkx",             "1pwB4HzEOUTr59z2DpJVobKhAlwE5NfMb"},
    {"DX_EP_03.nkx",             "1_Lt2DR8uwVgAi1ga1GqGczYdOFwHqWAK"},
    {"DX_EP_04.nkx",             "1xkyCKvXI_8TxZQ3PFIF9SQm0hC94Ulgq"},
    {"DX_EP_05.nkx",             "13XC3gPRi6Eow4LHOdvQmrOuJj45hLPvX"},
    {"DX_EP_06.nkx",             "1RTQTdc5Oq-R_GGgtpXA86NCRrbFnmLPt"},
    {"Rhodes_A_01.nkx",          "1khrRTkGemv6LobMA6lF1jLpNcu3hrL-4"},
    {"Rhodes_A_02.nkx",          "1mByL6vWKG8j_04uTORJspFlBNwMRGu5j"},
    {"Rhodes_A_03.nkx",          "1TU6pqcTh346I4qJubLtbURDArJ8hKVFW"},
    {"Rhodes_A_04.nkx",          "12XmZcgKz8kehjLg9yXtntwTTQjQWm0_K"},
    {"Rhodes_A_05.nkx",          "1vTxRwOwv0G0dEZflU-JdLTmyxeem_xmP"},
    {"Rhodes_B_01.nkx",          "1NfnlSRF7Qx0Hgf8vXnr6S2FP5UINPf97"},
    {"Rhodes_B_02.nkx",          "1sr3ZAXqurfCkvYPZgylRnqFH-dpl8iIe"},
    {"Rhodes_B_03.nkx",          "1Evpx_gQ9Ad9xGZB-RSM0fgWrazhQSVdv"},
    {"Rhodes_B_04.nkx",          "1OIRNaH4ffsOb2dPOvLBwEnZX1dtghC5H"},
    {"Rhodes_B_05.nkx",          "10nQjs5vdVuAQTrh87hsk7Lg6s0FAQngV"},
    {"Organ_Bright.nkx",         "1Ivl3uwiqM4Hu0QbA2gZ_D5xX7_cP-rZd"},
    {"Organ_Dark.nkx",           "1JS3a-vvfMY0J5v-5_Ulvx_chxZOTdSjE"},
    {"Organ_Gospel_01.nkx",      "1vyToCE8b7XGP3fvSHeLMfRvsfTL46aci"},
    {"Organ_Gospel_02.nkx",      "1p7IqHAwqvMm0xOFZ07qvtRNqrYPwc3lA"},
    {"Organ_Gospel_03.nkx",      "1Pm68fdDGEhnTiUHcBInuVfLKxd6aLCQk"},
    {"Organ_Pipe.nkx",           "1xzWju811xgHFt6NRdChHaxdZ8hCv4Art"},
    {"Brass.nkx",                "1qlz-WBU7POQnvZUAqrbzqGG-SGiubdr6"},
    {"Brass_POP.nkx",            "1GaKs0b4wG5u9WjaNvCSEvTDfH12HNRz0"},
    {"Sax_Alto_01.nkx",          "1ty8P71ZKeZ63YCwrR74QbuzqT5jUCFVy"},
    {"Sax_Alto_02.nkx",          "13GNdZGowOQaZl4wqVq6ApS4OCABSSz-7"},
    {"Sax_Tenor_01.nkx",         "19PiCfy4b9gbhJBtbnERVcvL3Usy--cUc"},
    {"Sax_Tenor_02.nkx",         "1jrXHwVXZj9gxDsKBjWzBWKugCYMsYWy2"},
    {"Trompa_01.nkx",            "1FWSuYjilFGdWibtgEUJkEUzyOpGnCQte"},
    {"Trompa_02.nkx",            "1O5W7WFxAWaWXHoStI51vdAL0USTkIKua"},
    {"Trompa_03.nkx",            "1J60sW3CJlsnh41a_BSJh66w7GJj3qC6S"},
    {"Trompa_04.nkx",            "1xlXX_Sheh0TaMd1FP580CZZ1nROGxKCw"},
    {"Acordeon_Oitavado_01.nkx", "118U1gQzq2Y3j5OLpYH6m2NWOJLDt6xny"},
    {"Acordeon_Oitavado_02.nkx", "1B8cg7t1mGBd8wjVApMtcO6_IkWPZpnom"},
    {"Acordeon_Oitavado_03.nkx", "1OVr8JW-F4U190CCc7BMQpDybIO9zeiSq"},
    {"Acordeon_Oitavado_04.nkx", "1TkxP5bFLEzCvOKypFjHCaTtxWWn3yx16"},
    {"Acordeon_Oitavado_05.nkx", "1jPxsmaxKYpSikYHtdPqxoY7a1nVFRgJy"},
    {"Acordeon Violin.nkx",      "1u2AkTlgjjijmuBn-3qTSDzz0-sYWRLDs"},
    {"Clav_01.nkx",              "1hQ_GjTYdVHVFT-UK3otRv7dX1AXRTWUm"},
    {"Clav_02.nkx",              "10cv5wVXcAwCchwAOQnOSqPdO9SG_Yral"},
    {"Clav_03.nkx",              "1jsdEP30SXfVKgp_R_IDBe4jqP5qZPP8S"},
    {"Clav_Wah_01.nkx",          "1BNaupOKWJwMALc0LaziY4bt_ovrnUaiQ"},
    {"Clav_Wah_02.nkx",          "12muTSerx7gzkZhUDUuGEPV7KCRDjhMgv"},
    {"Lead_Sine.nkx",            "1qBUsTkp3danTyFFVAQ0EqV5DYkhuoonO"},
    {"Moog_Saw.nkx",             "1M_OYYdLdG3DVpI9Cfx5d7W4cR1ZIPzu_"},
    {"Moog_Sine.nkx",            "1ELPcZVphL7BQm-aNb342u5OdlMC8hXy_"},
    {"Moog_Tri.nkx",             "1sq1sPRGv-57oNIlkI2Ged8sAi3-KGjAK"},
    {"Bell_D50.nkx",             "1stNQFGgM7e8YbWcE4SvVbnRb3oE96QGQ"},
    {"Synth_Dance.nkx",          "17ovGRsjdSfc92XBTcb8ru2D8GvNiWKfE"},
    {"Synth_Energy.nkx",         "1YtUJoqW5h-QKg6RdZn2zPIC4yQWg01M5"},
    {"Synth_Force.nkx",          "13NMe4Y26g1NCVbc7QT_gVvje9jgbEmwy"},
    {"Synth_Reverse.nkx",        "12M1DUDzjt4dy8Cz4MVVBi0hTSZzS8p8w"},
    {"Strings_Sus_01.nkx",       "1QB3fwQNwmX_NtQ6EPsd1kogoDcLGWTbC"},
    {"Strings_Sus_02.nkx",       "1-B4HFec64VU1ZG6iM7AVYCIp7LzeqPDg"},
    {"Strings_Sus_03.nkx",       "13x8hKuGaGDqYO9gW62WnRnzMdwibe-Mj"},
    {"Strings_Sus_04.nkx",       "1jFN6kKPf4tfj6UfXPyc94XWp2tBzLFVr"},
    {"Strings_Sus_05.nkx",       "1ZBANlUIfvLP8pvEXNt-Z_UWpKFkaypup"},
    {"Strings_Sus_06.nkx",       "1L0YfmY21ZTTOPqVCyY9UtySd-atADPpj"},
    {"Strings_Sus_07.nkx",       "1UjKxok-OG96dpkBWpV2v7T2YsqQMa37v"},
    {"Strings_Sus_08.nkx",       "1r-6hEHu86inU_qxlnO6zYyHcSQuWAej0"},
    {"Strings_Sus_09.nkx",       "1WwIQ-gO0uVATz89B1Bau2RJrkvAygvNJ"},
    {"Strings_Sus_10.nkx",       "1ghW8oUEx4NJMW_rDkF21OYdGPYAHm0mf"},
    {"Strings_Arco_Comp_01.nkx", "1iIKar2Qm4ZWGYbPy02n6_LOlSV8qUZch"},
    {"Strings_Arco_Comp_02.nkx", "1prNSREmr7k4AQTRm1DYuZXH_b_igah53"},
    {"Strings_Arco_Comp_03.nkx", "1u4Uay12zdnZUejDdy66DwhDuevXrCrol"},
    {"Strings_Arco_Comp_04.nkx", "12x7RCiOObAZjffHOxUAqmEDaU-CgL7Fe"},
    {"Strings_Arco_Comp_05.nkx", "1Ds4Emhqgv4YEolHCLNR8j_sfnrWoFb4b"},
    {"Strings_Arco_Comp_06.nkx", "1Be_katu8bVvuM61hhXii-_Bu9dDz7gsJ"},
    {"Strings_Arco_Comp_07.nkx", "1p1B8Ka4tsR2PnO1_H_kSMtOhfhynHTBt"},
    {"Strings_Staccato.nkx",     "1ehcF6s9ERbBZHsuWuoBXpCl0pI_bN_zI"},
}};

// Expands the compact table into owning strings, in table order, so entry i of the result comes
// from row i. It runs during static initialisation, where an exception such as a failed allocation
// could not be caught and would end the program.
std::vector<DownloadEntry> build_download_files() {
    constexpr std::string_view prefix = "https://";
    // The identifier must follow this text directly, because the query ends in "id=" and takes
    // whatever comes next as its value.
    constexpr std::string_view query = "/uc?export=download&id=";
    std::vector<DownloadEntry> out;
    // One allocation for all entries. The row count, 208, is part of the array's type: a new row
    // without a higher count does not compile, while a count that is too high compiles and leaves
    // rows with empty views at the end, which would become entries as well.
    out.reserve(kEntries.size());
    for (const RawEntry& e : kEntries) {
        std::string url;
        // Reserves the exact length, so the appends below do not reallocate. For a 33-character
        // identifier that is 8 + 16 + 23 + 33 = 80 characters.
        url.reserve(prefix.size() + FILE_HOST.size() + query.size() + e.id.size());
        // Each append returns the string itself, and views are appended without building temporary
        // strings. The order of the calls is the order of the parts in the address.
        url.append(prefix).append(FILE_HOST).append(query).append(e.id);
        // The name is copied out of the view because the entry owns its text. The address is
        // moved, which is fine as the local string is not used again and each pass starts with a
        // new one.
        out.push_back({std::string(e.name), std::move(url)});
    }
    return out;
}

}  // namespace

// Filled during dynamic initialisation, before main() is entered. Static initialisers in other
// source files must not read it, because the order between files is not defined and they could
// find it still empty. After that it never changes, so references to its elements stay valid while
// the program runs.
const std::vector<DownloadEntry> DOWNLOAD_FILES = build_download_files();

// Joins the parts from left to right with one slash where it is needed: "/opt", "Velmora",
// "Samples" and "A Pad.ncw" give "/opt/Velmora/Samples/A Pad.ncw". It works on text alone and
// never looks at the disk. Dots, double slashes inside a part and symbolic links stay as they are.
// The views are read during the call and copied, so the result does not depend on the arguments
// living on.
std::string join_path(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts) {
        // A later part that begins with a slash is absolute and replaces everything collected so
        // far: "/opt", "/srv", "x" give "/srv/x". The empty test has to come before front(), which
        // is undefined on an empty view.
        if (first || (!part.empty() && part.front() == '/')) {
            out.assign(part);
        } else if (out.empty() || out.back() == '/') {
            // No separator is needed when the text already ends in a slash, so "/opt/" and
            // "Velmora" give "/opt/Velmora" without doubling it. If everything before was empty,
            // adding one would turn a relative path into an absolute one.
            out.append(part);
        } else {
            // The slash is added even when the part is empty, so "/opt" followed by "" gives
            // "/opt/". One more empty part changes nothing, because the text then already ends in
            // a slash.
            out.push_back('/');
            out.append(part);
        }
        first = false;
    }
    // An empty list yields an empty string, as does a list made of empty parts alone.
    return out;
}

// Expects the bare file name. A name with a folder in front of it matches no entry and is treated
// as a sample.
bool is_root_file(std::string_view name) {
    // A linear search is enough for a list this short. The view is compared with each stored
    // string directly, so no temporary string is created.
    return std::find(ROOT_FILES.begin(), ROOT_FILES.end(), name) != ROOT_FILES.end();
}

// Works out the path and creates nothing, so making the folders is left to the caller. The same
// inputs give the same path, which lets the download benchmark find the written files again by
// name. It reads the string constants above, so it must not be called from static initialisers in
// other source files.
std::string entry_destination(std::string_view install_path, std::string_view name) {
    if (is_root_file(name)) {
        // With the install path "/opt", "Velmora.nkr" becomes "/opt/Velmora/Velmora.nkr". An empty
        // install path gives the relative path "Velmora/Velmora.nkr", which is resolved against
        // the current directory when it is used.
        return join_path({install_path, LIB_NAME, name});
    }
    // Unknown names take this branch too: "bench-0.bin" under "/tmp/w" becomes
    // "/tmp/w/Velmora/Samples/bench-0.bin". The name is the last part and passes through join_path
    // unchecked, so it has to be relative; one with a leading slash would replace the whole path.
    return join_path({install_path, LIB_NAME, SAMPLES_SUBFOLDER, name});
}

}  // namespace velmora
