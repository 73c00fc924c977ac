@echo off
rem Installs Nimbo Client from this unpacked folder into "%ProgramFiles%\Nimbo Client", the place
rem where only the system and the administrators can change it. The tunnel service runs as the
rem system and refuses to be installed from, or to start a core from, anywhere users can change.
rem Asks for administrator consent, stops a running tunnel service so that its program can be
rem replaced, and copies every file of this folder (a later run updates the installation).
setlocal
set "SOURCE=%~dp0"
set "TARGET=%ProgramFiles%\Nimbo Client"

set "NIMBO_SELF=%~f0"
net session >nul 2>&1
if errorlevel 1 (
  powershell -NoProfile -ExecutionPolicy Bypass -Command "Start-Process -FilePath $env:ComSpec -ArgumentList ('/c \"\"' + $env:NIMBO_SELF + '\"\"') -Verb RunAs -Wait"
  exit /b
)

sc.exe query NimboTunnelService >nul 2>&1 && sc.exe stop NimboTunnelService >nul 2>&1
robocopy "%SOURCE%." "%TARGET%" /E /R:2 /W:1 /NFL /NDL /NJH /NJS /XF install.cmd
if errorlevel 8 (
  echo Copying to "%TARGET%" failed.
  pause
  exit /b 1
)
sc.exe query NimboTunnelService >nul 2>&1 && sc.exe start NimboTunnelService >nul 2>&1
echo Nimbo Client is installed in "%TARGET%". Start nimbo_client.exe from there.
pause
exit /b 0
