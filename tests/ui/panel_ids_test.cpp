// The Designer files and the panel resources must name the same controls with the same
// identifiers: the window binds callbacks by name and the logic addresses controls by
// identifier, so a mismatch would leave a control dead or drive the wrong one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "ui/panel_resource.h"

namespace {

// Widget name -> ctrlId, for every widget of a Designer file that carries one.
std::map<std::string, int> designerIds(const std::string& file) {
    std::ifstream in(std::string(VENTRIK_PANELS) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    std::map<std::string, int> ids;
    std::regex widget(
        R"re(<widget class="[^"]*" name="([^"]+)">\s*<property name="ctrlId" stdset="0">\s*<number>(\d+)</number>)re");
    for (std::sregex_iterator it(xml.begin(), xml.end(), widget), end; it != end; ++it)
        ids[(*it)[1].str()] = std::stoi((*it)[2].str());
    return ids;
}

void collect(const PanelResource& panel, std::map<std::string, int>* ids) {
    for (const ControlResource& control : panel.controls)
        if (control.kind != CTRL_TIMER) (*ids)[control.name] = control.id;
    for (const PanelResource& page : panel.tabPages) collect(page, ids);
}

TEST(PanelIds, DesignerFilesMatchTheResources) {
    for (const PanelResource& panel : ventrikPanelResources()) {
        SCOPED_TRACE(panel.name);
        std::map<std::string, int> expected;
        collect(panel, &expected);
        std::map<std::string, int> designer = designerIds(panel.name + ".ui");
        ASSERT_FALSE(designer.empty()) << "no controls found in " << panel.name << ".ui";
        for (const auto& [name, id] : expected) {
            auto found = designer.find(name);
            if (found == designer.end())
                ADD_FAILURE() << name << " (id " << id << ") is missing from the Designer file";
            else
                EXPECT_EQ(found->second, id) << name;
        }
        for (const auto& [name, id] : designer)
            EXPECT_TRUE(expected.count(name)) << name << " (ctrlId " << id << ") is in the Designer file only";
    }
}

}  // namespace
