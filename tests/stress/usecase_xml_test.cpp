// The use-case file reader on a table of documents.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

#include "cpp/testings/usecase_xml.h"

namespace {

struct DocCase {
    const char* name;
    QByteArray xml;
    quint32 total_count;
    std::string robot_key;
    bool text_notice;
    bool image_notice;
    std::vector<std::string> names;
    bool error;  // the reader stopped at an error
};

void PrintTo(const DocCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> Std(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

class UseCaseXmlTable : public ::testing::TestWithParam<DocCase> {};

TEST_P(UseCaseXmlTable, Reads)
{
    const DocCase& c = GetParam();
    const UseCase got = UseCaseXml::Parse(c.xml);
    EXPECT_EQ(got.total_count, c.total_count);
    EXPECT_EQ(got.robot_key.toStdString(), c.robot_key);
    EXPECT_EQ(got.text_notice, c.text_notice);
    EXPECT_EQ(got.image_notice, c.image_notice);
    EXPECT_EQ(Std(got.names), c.names);
    EXPECT_EQ(!got.error.isEmpty(), c.error) << got.error.toStdString();
}

const DocCase kCases[] = {
    {"TypicalFile",
     "<usecase><counts>100</counts><robot_id>9f1c-key</robot_id><text_notice>true</text_notice>"
     "<image_notice>true</image_notice><actions><name>switch2iface1</name><name>sleep5s</name>"
     "<name>check_cd_driver</name></actions></usecase>",
     100,
     "9f1c-key",
     true,
     true,
     {"switch2iface1", "sleep5s", "check_cd_driver"},
     false},
    {"NothingSaidMeansThreeAndNoNotices", "<usecase/>", 3, "", false, false, {}, false},
    {"CountsZero", "<u><counts>0</counts></u>", 0, "", false, false, {}, false},
    {"CountsNotANumber", "<u><counts>abc</counts></u>", 0, "", false, false, {}, false},
    {"NegativeCountsWrapAround", "<u><counts>-1</counts></u>", 4294967295u, "", false, false, {}, false},
    {"CountsBeyondIntIsNotANumber", "<u><counts>4294967296</counts></u>", 0, "", false, false, {}, false},
    {"EmptyCounts", "<u><counts></counts></u>", 0, "", false, false, {}, false},
    {"LastOneWinsButEveryNameCounts",
     "<u><counts>5</counts><robot_id>a</robot_id><text_notice>true</text_notice><name>x</name>"
     "<counts>7</counts><robot_id>b</robot_id><text_notice>false</text_notice><name>x</name></u>",
     7,
     "b",
     false,
     false,
     {"x", "x"},
     false},
    {"NestingAndRootNameDoNotMatter",
     "<anything><deep><deeper><name>sleep1s</name></deeper></deep><other>x</other>"
     "<image_notice>true</image_notice></anything>",
     3,
     "",
     false,
     true,
     {"sleep1s"},
     false},
    {"OnlyExactlyTrueIsTrue",
     "<u><text_notice>True</text_notice><image_notice> true</image_notice></u>",
     3,
     "",
     false,
     false,
     {},
     false},
    {"NamesAreNotTrimmed",
     "<u><name> sleep1s</name><name>\n  sleep2s\n</name></u>",
     3,
     "",
     false,
     false,
     {" sleep1s", "\n  sleep2s\n"},
     false},
    {"EmptyNames", "<u><name/><name></name></u>", 3, "", false, false, {"", ""}, false},
    {"CdataText", "<u><name><![CDATA[sleep1s]]></name></u>", 3, "", false, false, {"sleep1s"}, false},
    // The token after the start tag is the text; an element there is taken
    // as that token and not looked at itself.
    {"ElementRightAfterTheTagIsTheText", "<u><name><counts>5</counts></name></u>", 3, "", false, false, {""}, false},
    {"CommentRightAfterTheTagIsTheText", "<u><name><!-- x -->sleep1s</name></u>", 3, "", false, false, {""}, false},
    {"BrokenHalfWayKeepsWhatWasRead",
     "<u><counts>1</counts><name>sleep1s</name><name>sleep2s</name><actions><na",
     1,
     "",
     false,
     false,
     {"sleep1s", "sleep2s"},
     true},
    {"MismatchedTagStops",
     "<u><name>sleep1s</name></x><name>sleep2s</name></u>",
     3,
     "",
     false,
     false,
     {"sleep1s"},
     true},
    {"NotXmlAtAll", "sleep1s", 3, "", false, false, {}, true},
    {"Empty", "", 3, "", false, false, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Documents, UseCaseXmlTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.name); });

}  // namespace
