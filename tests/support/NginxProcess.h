#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// nginx in the foreground with everything of its own in a temporary prefix, running a server
// block (the shipped one) with the given replicas as its upstream. Stopped when this goes
// away, and by the kernel should the test itself die.
class NginxProcess {
 public:
  NginxProcess() = default;
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  // Empty on success, else why not.
  QString start(const QString& serverConfig, const QStringList& replicas);
  quint16 port() const { return port_; }
  QString log() const;

 private:
  QString path(const QString& name) const { return dir_.filePath(name); }
  void write(const QString& name, const QString& text);
  QString MainConfig() const;

  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};
