#include "VideoInfo/VideoInfo.h"

#include <gtest/gtest.h>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

std::string Server(const std::string& url, const std::string& key = "K") {
    return "<ui><url>" + url + "</url><vt>2</vt><hls><pt>a.m3u8?v=4&amp;w</pt><hk>" + key + "</hk></hls></ui>";
}

std::string Document(const std::string& servers, const std::string& formats = "", const std::string& names = "") {
    return "<?xml version=\"1.0\"?><any><s>ok</s><fl>" + formats + "</fl><vl><vi>" + names + "<ul>" + servers +
           "</ul></vi></vl></any>";
}

TEST(VideoInfo, ReadsTheNamesAndBuildsAUrlForEachServer) {
    CVideoInfo info;
    ASSERT_TRUE(info.Parse(Document(Server("http://a/") + Server("http://b/", "not the first"),
                                    "<fi><id>1</id><name>sd</name><sl>1</sl></fi>"
                                    "<fi><id>2</id><name>hd</name><sl>1</sl></fi>"
                                    "<fi><id>3</id><name>fhd</name><sl>0</sl></fi>"
                                    "<fi><id>4</id><name>uhd</name></fi><fi><id>5</id><sl>1</sl></fi>",
                                    "<vid>v1</vid><keyid>v1.2</keyid>")));
    EXPECT_TRUE(info.IsSuccess());
    EXPECT_EQ(info.GetVid(), "v1");
    EXPECT_EQ(info.GetHLSKeyID(), "v1.2");
    EXPECT_EQ(info.GetSelectedFormatID(), "2");
    const std::string rest = "a.m3u8?v=4&w&hlskey=K&sdtfrom=v5000&cost=low&cdncode=%2FA7E9D04B3C61F258%2F;";
    EXPECT_EQ(GenerateUrl(info), "http://a/" + rest + "http://b/" + rest);
}

TEST(VideoInfo, SkipsOrStopsAtIncompleteServers) {
    GlobalConfig::IsCdnCodeSwitch = false;
    const std::string first = "http://a/a.m3u8?v=4&w&hlskey=K&sdtfrom=v5000&cost=low;";
    const std::pair<std::string, std::string> cases[] = {
        {Server("http://a/") + "<ui><url>http://b/</url><vt>2</vt></ui>" + Server("http://c/"), first},
        {Server("") + Server("http://a/"), first},
        {Server("http://a/", ""), ""},
    };
    for (const auto& [servers, urls] : cases) {
        CVideoInfo info;
        EXPECT_TRUE(info.Parse(Document(servers))) << servers;
        EXPECT_EQ(GenerateUrl(info), urls);
    }
}

TEST(VideoInfo, RefusesWhatItCannotUse) {
    for (const std::string& document : {
             std::string(),
             std::string("not xml"),
             std::string("<!-- no element -->"),
             std::string("<root><s>o</s></root>"),
             Document(""),
             Document(Server("http://a/") + "<ui><vt>2</vt></ui>"),
             Document("<ui><url>http://a/</url></ui>"),
         }) {
        EXPECT_FALSE(CVideoInfo().Parse(document)) << document;
    }
}

TEST(VideoInfo, AFailureIsParsedWithItsReason) {
    const std::pair<std::string, int> cases[] = {
        {"<s>f</s><em>85</em>", 85}, {"<s>f</s>", -1}, {"<s/><em/>", 0}, {"<em>why</em>", 0}};
    for (const auto& [elements, value] : cases) {
        CVideoInfo info;
        EXPECT_TRUE(info.Parse("<root>" + elements + "</root>"));
        EXPECT_FALSE(info.IsSuccess());
        EXPECT_EQ(info.GetErrorValue(), value) << elements;
    }
}

TEST(VideoInfo, EmptyElementsReadAsEmptyTexts) {
    Logger::SetLogFunc(support::CaptureLog);
    CVideoInfo info;
    ASSERT_TRUE(info.Parse(Document("<ui><url/><vt/><hls><pt/><hk/></hls><path/><spip/><spport/></ui>",
                                    "<fi><id/><name/><sl>1</sl></fi>", "<vid/><keyid/>")));
    EXPECT_EQ(info.GetVid() + info.GetHLSKeyID() + info.GetSelectedFormatID() + GenerateUrl(info), "");
    EXPECT_EQ(support::CountLogLines("upc info:,,"), 1);
}

}  // namespace
}  // namespace vexp2p
