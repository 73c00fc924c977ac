// The outside facilities the GUI hands work to: the default browser and the clipboard.
#pragma once

#include "controller/user_prompts.h"

namespace nimbo {

class DesktopUrlLauncher : public UrlLauncher {
 public:
  bool open(const QUrl& url) override;
};

class SystemClipboard : public ClipboardSink {
 public:
  void setText(const QString& text) override;
};

}  // namespace nimbo
