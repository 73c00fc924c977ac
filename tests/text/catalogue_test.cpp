// The text table (app/text/catalogue.tsv) as the build read it, and what AppText makes of it.
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "text/app_text.h"
#include "text/catalogue_rows.h"
#include "text/chinese_texts.h"
#include "tunnel_link/tunnel_channel.h"

namespace nimbo {
namespace {

using catalogue::kRows;
using catalogue::Row;

// The tests run on Linux: its variants stand in for their plain entries.
constexpr const char* kPlatform = "linux";

QString chineseOf(const Row& row) { return QString::fromUtf16(row.chinese); }
QString englishOf(const Row& row) { return QString::fromUtf16(row.english); }
bool has(const Row& row, char flag) {
  return std::string(row.flags).find(flag) != std::string::npos;
}
std::string label(const Row& row) {
  return *row.platform ? std::string(row.name) + "@" + row.platform : std::string(row.name);
}

std::set<int> placeholders(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("%(\\d+)"));
  std::set<int> found;
  for (auto it = marker.globalMatch(text); it.hasNext();)
    found.insert(it.next().captured(1).toInt());
  return found;
}

// The rows AppText is made of on this platform, by name.
std::map<std::string, const Row*> rowsHere() {
  std::map<std::string, const Row*> chosen;
  for (const Row& row : kRows) {
    const std::string platform = row.platform;
    if (platform.empty()) {
      chosen.try_emplace(row.name, &row);
    } else if (platform == kPlatform) {
      chosen[row.name] = &row;
    }
  }
  return chosen;
}

TEST(CatalogueTest, EveryEntryHasBothLanguages) {
  for (const Row& row : kRows) {
    EXPECT_FALSE(chineseOf(row).trimmed().isEmpty()) << label(row);
    EXPECT_FALSE(englishOf(row).trimmed().isEmpty()) << label(row);
  }
}

TEST(CatalogueTest, PlaceholdersAreTheArgumentsInBothLanguages) {
  for (const Row& row : kRows) {
    std::set<int> expected;
    for (int i = 1; i <= row.arguments; ++i) expected.insert(i);
    EXPECT_EQ(placeholders(chineseOf(row)), expected) << label(row);
    EXPECT_EQ(placeholders(englishOf(row)), expected) << label(row);
  }
}

TEST(CatalogueTest, NamesAreUniqueAndVariantsHaveTheirEntry) {
  std::set<std::string> seen;
  std::map<std::string, const Row*> plain;
  for (const Row& row : kRows) {
    EXPECT_TRUE(seen.insert(label(row)).second) << "twice: " << label(row);
    if (!*row.platform) plain.emplace(row.name, &row);
  }
  for (const Row& row : kRows) {
    if (!*row.platform) continue;
    const auto entry = plain.find(row.name);
    ASSERT_NE(entry, plain.end()) << label(row) << " has no plain entry";
    EXPECT_EQ(entry->second->arguments, row.arguments) << label(row);
    EXPECT_STREQ(entry->second->flags, row.flags) << label(row);
  }
}

// Two forms with one Chinese text and two English ones would make the English a matter of order.
TEST(CatalogueTest, MessageFormsAreUnambiguous) {
  std::map<QString, QString> english;
  for (const Row& row : kRows) {
    if (!has(row, 'm')) continue;
    const auto [at, added] = english.emplace(chineseOf(row), englishOf(row));
    EXPECT_TRUE(added || at->second == englishOf(row))
        << label(row) << ": " << at->second.toStdString() << " or " << englishOf(row).toStdString();
  }
}

TEST(CatalogueTest, EveryPropertyReadsItsEntryInBothLanguages) {
  const QMetaObject& meta = AppText::staticMetaObject;
  std::set<std::string> properties;
  for (const auto& [name, row] : rowsHere()) {
    if (!has(*row, 'p')) continue;
    properties.insert(name);
    const QMetaProperty property = meta.property(meta.indexOfProperty(name.c_str()));
    ASSERT_TRUE(property.isValid()) << name;
    EXPECT_TRUE(property.isConstant()) << name;
    EXPECT_FALSE(property.isWritable()) << name;
    const AppText english(AppLocale::en);
    const AppText chinese(AppLocale::zh);
    EXPECT_EQ(property.readOnGadget(&english).toString().toStdString(),
              englishOf(*row).toStdString())
        << name;
    EXPECT_EQ(property.readOnGadget(&chinese).toString().toStdString(),
              chineseOf(*row).toStdString())
        << name;
  }
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    EXPECT_TRUE(properties.count(meta.property(i).name())) << meta.property(i).name();
  }
}

// Every form without pieces comes back in English, and unchanged in Chinese, unless this
// platform's words replace part of it first.
TEST(CatalogueTest, MessageTurnsEveryFormIntoEnglish) {
  QStringList pieces;
  for (const Row& row : kRows) {
    if (has(row, 'r') && !*row.platform) pieces.append(chineseOf(row));
  }
  for (const Row& row : kRows) {
    if (!has(row, 'm') || row.arguments > 0 || *row.platform) continue;
    const QString chinese = chineseOf(row);
    if (std::any_of(pieces.begin(), pieces.end(),
                    [&](const QString& piece) { return chinese.contains(piece); })) {
      continue;
    }
    EXPECT_EQ(AppText(AppLocale::en).message(chinese).toStdString(), englishOf(row).toStdString())
        << label(row);
    EXPECT_EQ(AppText(AppLocale::zh).message(chinese).toStdString(), chinese.toStdString())
        << label(row);
  }
}

// The lower libraries make their texts from the plain entries, on every platform.
TEST(CatalogueTest, ChineseTextsAreThePlainEntries) {
  EXPECT_EQ(chinese::tunnelServiceMode(), u"Windows Service TUN 模式");
  EXPECT_EQ(chinese::systemProxyUnsupported(QStringLiteral("%2"), QStringLiteral("127.0.0.1:1")),
            u"sing-box 已启动，但当前桌面环境（%2）不支持自动设置系统代理：请手动将 HTTP/SOCKS "
            u"代理设为 127.0.0.1:1");
}

// The runner's tunnel channel answers with its own copy of the mode label (it is built without
// the catalogue); the client must recognise it.
TEST(CatalogueTest, TheTunnelChannelModeLabelIsTheCataloguesOwn) {
  EXPECT_EQ(QString::fromUtf8(tunnel::kModeLabel.data(),
                              static_cast<qsizetype>(tunnel::kModeLabel.size())),
            chinese::tunnelServiceMode());
}

}  // namespace
}  // namespace nimbo
