// Loads the real main window of Nimbo.Ui over a fake backend, shows it on the test display and
// finds its items by objectName.
#pragma once

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "fake_backend.h"
#include "ui/client_bridge.h"
#include "ui/prompt_queue.h"

namespace nimbo::test {

// Keeps what was copied instead of touching the display's clipboard.
class RecordingClipboard : public ClipboardSink {
 public:
  void setText(const QString& text) override { copied.append(text); }
  QStringList copied;
};

class QuickHarness {
 public:
  explicit QuickHarness(int width = 1280, int height = 720);
  // The screens over another backend (the real controller), with these prompts.
  QuickHarness(ClientBackend& external, PromptQueue* externalPrompts, int width = 1280,
               int height = 720);
  ~QuickHarness();

  FakeBackend backend;
  PromptQueue prompts;
  RecordingClipboard clipboard;

  ClientBridge& bridge() { return *bridge_; }
  // Saves the window as <name>.png in the screenshot folder (NIMBO_SCREENSHOT_DIR).
  bool saveScreenshot(const QString& name);
  QQuickWindow* window() const { return window_; }
  bool loaded() const { return window_ != nullptr; }

  // The first visible-or-not object with this name anywhere in the scene, popups included.
  QObject* find(const QString& objectName) const;
  QQuickItem* item(const QString& objectName) const;
  // Every object with this name.
  QList<QObject*> findAll(const QString& objectName) const;
  // An object with this name inside `scope`.
  static QObject* findIn(QObject* scope, const QString& objectName);

  // Clicks the centre of an item that is on screen; false when it is not visible.
  bool click(const QString& objectName);
  static bool click(QQuickItem* item);
  // Scrolls the item into view and clicks it at once, without the settling waits of click():
  // for tests that time the event loop, where the harness's own sleeps would count as stalls.
  bool tap(const QString& objectName);
  // Scrolls the page that holds the item until the item is in view.
  bool reveal(const QString& objectName);
  void setText(const QString& fieldName, const QString& text);
  void resize(int width, int height);
  // Lets bindings, layouts and the renderer catch up.
  void settle(int ms = 30) const;
  QImage grab();

  // Text of a label-like item (its "text" property).
  QString text(const QString& objectName) const;
  bool visible(const QString& objectName) const;
  bool enabled(const QString& objectName) const;

 private:
  void load(int width, int height);

  std::unique_ptr<ClientBridge> bridge_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace nimbo::test
