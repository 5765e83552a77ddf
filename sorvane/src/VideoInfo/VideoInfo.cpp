#include "VideoInfo/VideoInfo.h"

#include <tinyxml2.h>

#include <optional>

#include "Config/CdnQuery.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "publiclib/Text.h"

namespace vexp2p {
namespace {

using Element = const tinyxml2::XMLElement*;

// Each of these takes a null element, so that a path needs no test at every step.

Element Child(Element parent, const char* name) {
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

const char* TextOf(Element element) {
    return publiclib::OrEmpty(element != nullptr ? element->GetText() : nullptr);
}

int NumberOf(Element element) {
    int number = 0;
    return element != nullptr && element->QueryIntText(&number) == tinyxml2::XML_SUCCESS ? number : 0;
}

// The last selected one wins.
std::string ReadSelectedFormatId(Element formatList) {
    std::string selected;
    for (Element format = Child(formatList, "fi"); format != nullptr; format = format->NextSiblingElement("fi")) {
        const Element id = Child(format, "id");
        const Element name = Child(format, "name");
        if (id == nullptr || name == nullptr) {
            continue;
        }
        LOG_INFO("id:%s", TextOf(id));
        LOG_INFO("name:%s", TextOf(name));
        if (NumberOf(Child(format, "sl")) != 0) {
            selected = TextOf(id);
        }
    }
    return selected;
}

// A server without a playlist path ends the list; one without "url" or "vt" spoils it.
std::optional<std::vector<CVideoInfo::Server>> ReadServers(Element first) {
    std::vector<CVideoInfo::Server> servers;
    for (Element server = first; server != nullptr; server = server->NextSiblingElement()) {
        const Element url = Child(server, "url");
        if (url == nullptr) {
            return std::nullopt;
        }
        LOG_INFO("getvinfo,get url:%s", TextOf(url));
        if (Child(server, "vt") == nullptr) {
            return std::nullopt;
        }
        const Element playlistPath = Child(Child(server, "hls"), "pt");
        if (playlistPath == nullptr) {
            break;
        }
        servers.push_back({TextOf(url), TextOf(playlistPath)});

        const Element path = Child(server, "path");
        const Element ip = Child(server, "spip");
        const Element port = Child(server, "spport");
        if (path != nullptr && ip != nullptr && port != nullptr) {
            LOG_INFO("upc info:%s,%s,%s", TextOf(path), TextOf(ip), TextOf(port));
        }
    }
    return servers;
}

}  // namespace

bool CVideoInfo::Parse(std::string_view document) {
    *this = {};
    tinyxml2::XMLDocument xml;
    if (xml.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS || xml.RootElement() == nullptr) {
        return false;
    }
    const Element root = xml.RootElement();
    if (const Element errorValue = Child(root, "em")) {
        m_errorValue = NumberOf(errorValue);
    }
    m_success = std::string_view(TextOf(Child(root, "s"))).starts_with('o');
    if (!m_success) {
        return true;
    }

    m_selectedFormatId = ReadSelectedFormatId(Child(root, "fl"));
    const Element video = Child(Child(root, "vl"), "vi");
    const Element firstServer = Child(Child(video, "ul"), "ui");
    auto servers = ReadServers(firstServer);
    if (firstServer == nullptr || !servers) {
        return false;
    }
    m_servers = std::move(*servers);
    m_vid = TextOf(Child(video, "vid"));
    m_keyId = TextOf(Child(video, "keyid"));
    m_hlsKey = TextOf(Child(Child(firstServer, "hls"), "hk"));
    return true;
}

std::string GenerateUrl(const CVideoInfo& info) {
    if (info.GetHLSKey().empty()) {
        return {};
    }
    const std::string query =
        "&hlskey=" + info.GetHLSKey() + "&sdtfrom=" + GlobalInfo::SdtfromOnline.Get() + "&" + CdnQuery();
    std::string urls;
    for (const CVideoInfo::Server& server : info.GetServers()) {
        if (!server.url.empty()) {
            urls.append(server.url).append(server.playlistPath).append(query).append(";");
        }
    }
    return urls;
}

}  // namespace vexp2p
