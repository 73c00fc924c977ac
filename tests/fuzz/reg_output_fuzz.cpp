// reg.exe query output, read for the user's Windows proxy settings before the client changes
// them. The input is the output of the ProxyEnable query, a line "#server", and the output of the
// ProxyServer query. The snapshot taken from them is stored as JSON and written back later: the
// stored form must read back as the same snapshot, and the server text written back must read
// the same when reg.exe prints it again.

#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "system_proxy/windows_system_proxy.h"

namespace {

// How reg.exe prints one value of a query.
QString RegQueryOutput(const QString& name, const QString& type, const QString& data) {
  return QStringLiteral(
             "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
             "Internet Settings\r\n    ") +
         name + QStringLiteral("    ") + type + QStringLiteral("    ") + data +
         QStringLiteral("\r\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [enableText, serverText] = nimbo::fuzz::SplitAtLine(input, "#server");
  const QString enableOutput =
      QString::fromLocal8Bit(enableText.data(), static_cast<qsizetype>(enableText.size()));
  const QString serverOutput =
      QString::fromLocal8Bit(serverText.data(), static_cast<qsizetype>(serverText.size()));

  nimbo::WindowsProxySnapshot snapshot;
  snapshot.proxyEnabled = nimbo::parseRegDword(enableOutput) != 0;
  snapshot.proxyServer = nimbo::parseRegString(serverOutput);
  snapshot.hasProxyServer = !snapshot.proxyServer.isEmpty();

  const nimbo::Json stored = snapshot.toJson();
  const nimbo::Json reloaded = nimbo::Json::parse(stored.dump());
  FUZZ_CHECK(nimbo::WindowsProxySnapshot::fromJson(reloaded) == snapshot, stored.dump());

  if (snapshot.hasProxyServer) {
    const QString again = nimbo::parseRegString(RegQueryOutput(
        QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), snapshot.proxyServer));
    FUZZ_CHECK(again == snapshot.proxyServer, snapshot.proxyServer.toStdString());
  }
  const quint64 dword = nimbo::parseRegDword(enableOutput);
  const QString printed = QStringLiteral("0x") + QString::number(dword, 16);
  FUZZ_CHECK(nimbo::parseRegDword(RegQueryOutput(QStringLiteral("ProxyEnable"),
                                                 QStringLiteral("REG_DWORD"), printed)) == dword,
             printed.toStdString());
  return 0;
}
