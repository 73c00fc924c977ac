#include "quick_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <functional>

namespace nimbo::test {

QuickHarness::QuickHarness(int width, int height) {
  bridge_ = std::make_unique<ClientBridge>(backend, &prompts, &clipboard);
  load(width, height);
}

QuickHarness::QuickHarness(ClientBackend& external, PromptQueue* externalPrompts, int width,
                           int height) {
  bridge_ = std::make_unique<ClientBridge>(external, externalPrompts, &clipboard);
  load(width, height);
}

void QuickHarness::load(int width, int height) {
  ClientBridge::setInstance(bridge_.get());
  engine_ = std::make_unique<QQmlApplicationEngine>();
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Nimbo/Ui/Main.qml")));
  const QList<QObject*> roots = engine_->rootObjects();
  window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.front());
  if (!window_) {
    ADD_FAILURE() << "the main window did not load";
    return;
  }
  window_->resize(width, height);
  window_->show();
  if (!QTest::qWaitForWindowExposed(window_)) ADD_FAILURE() << "the window was never exposed";
  settle();
}

QuickHarness::~QuickHarness() {
  engine_.reset();
  ClientBridge::setInstance(nullptr);
}

namespace {

void collect(QObject* object, const QString& name, QList<QObject*>& found, bool firstOnly) {
  if (!object || (firstOnly && !found.isEmpty())) return;
  if (object->objectName() == name) found.append(object);
  for (QObject* child : object->children()) collect(child, name, found, firstOnly);
  // Items created by views and popups are reachable only as visual children.
  if (auto* item = qobject_cast<QQuickItem*>(object)) {
    for (QQuickItem* child : item->childItems()) {
      if (child->parent() != object) collect(child, name, found, firstOnly);
    }
  }
}

}  // namespace

QObject* QuickHarness::findIn(QObject* scope, const QString& objectName) {
  QList<QObject*> found;
  collect(scope, objectName, found, true);
  return found.value(0);
}

QObject* QuickHarness::find(const QString& objectName) const {
  if (!window_) return nullptr;
  // Screens the shell replaced are deleted later; they must not be found in the meantime.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (QObject* hit = findIn(window_, objectName)) return hit;
  return findIn(window_->contentItem(), objectName);
}

QList<QObject*> QuickHarness::findAll(const QString& objectName) const {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QList<QObject*> found;
  if (window_) collect(window_, objectName, found, false);
  return found;
}

QQuickItem* QuickHarness::item(const QString& objectName) const {
  // Parts made in the background (long lists) may take a few frames to appear.
  QQuickItem* found = nullptr;
  const auto appeared = [&] { return (found = qobject_cast<QQuickItem*>(find(objectName))); };
  return QTest::qWaitFor(appeared, 2000) ? found : nullptr;
}

namespace {

// Scrolls the nearest enclosing Flickable so that the item is inside its viewport.
void scrollIntoView(QQuickItem* target) {
  for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
    const QVariant contentY = up->property("contentY");
    const auto* content = up->property("contentItem").value<QQuickItem*>();
    if (!contentY.isValid() || !content || !up->inherits("QQuickFlickable")) continue;
    const double top = target->mapToItem(content, QPointF(0, 0)).y();
    const double bottom = top + target->height();
    const double viewTop = contentY.toDouble();
    if (top >= viewTop && bottom <= viewTop + up->height()) return;
    up->setProperty("contentY", std::max(0.0, top - 24));
    return;
  }
}

}  // namespace

bool QuickHarness::click(QQuickItem* target) {
  if (!target || !target->isVisible() || !target->window()) return false;
  // Layouts place items when they are polished, which the next frame does. A short turn of the
  // loop rather than a wait for the polish: the timers and bindings a click may depend on run in
  // it too.
  QTest::qWait(20);
  scrollIntoView(target);
  QTest::qWait(20);
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
  QCoreApplication::processEvents();
  return true;
}

bool QuickHarness::click(const QString& objectName) { return click(item(objectName)); }

bool QuickHarness::tap(const QString& objectName) {
  QQuickItem* target = item(objectName);
  if (!target || !target->isVisible() || !target->window()) return false;
  scrollIntoView(target);
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
  return true;
}

bool QuickHarness::reveal(const QString& objectName) {
  QQuickItem* target = item(objectName);
  if (!target || !target->isVisible()) return false;
  QTest::qWait(20);  // a turn of the loop to lay the page out, as in click()
  scrollIntoView(target);
  QTest::qWait(20);
  return true;
}

void QuickHarness::setText(const QString& fieldName, const QString& text) {
  QObject* input = find(fieldName + QStringLiteral("Input"));
  if (!input) {
    ADD_FAILURE() << "no input " << fieldName.toStdString();
    return;
  }
  input->setProperty("text", text);
}

void QuickHarness::resize(int width, int height) {
  window_->resize(width, height);
  settle(60);
}

void QuickHarness::settle(int ms) const {
  // A duration by design: whatever bindings, animations and timers do in `ms`, not one event.
  QTest::qWait(ms);
  if (window_) {
    QCoreApplication::processEvents();
  }
}

QImage QuickHarness::grab() {
  // Past the 200 ms theme animations.
  settle(350);
  return window_->grabWindow();
}

bool QuickHarness::saveScreenshot(const QString& name) {
  QString dir = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("nimbo-screenshots"));
  QDir().mkpath(dir);
  const QImage image = grab();
  return !image.isNull() && image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString QuickHarness::text(const QString& objectName) const {
  QObject* object = find(objectName);
  return object ? object->property("text").toString() : QString();
}

bool QuickHarness::visible(const QString& objectName) const {
  QObject* target = find(objectName);
  if (auto* asItem = qobject_cast<QQuickItem*>(target)) return asItem->isVisible();
  // Popups are objects with a visible property of their own.
  return target && target->property("visible").toBool();
}

bool QuickHarness::enabled(const QString& objectName) const {
  QQuickItem* target = item(objectName);
  return target && target->isEnabled();
}

}  // namespace nimbo::test
