@echo off
rem Merges the folders that nightly.conf (beside this file) names, as a nightly job: runs
rem sequelle.exe -q with them, appends what it prints to logs\sequelle-<date>.log beside this
rem file, and exits with sequelle's exit status (0: all merged; 1: something needs a look;
rem 2: the configuration is wrong). See README-Windows.txt for the Task Scheduler line.
rem
rem nightly.conf, read line by line (UTF-8):
rem   blank lines and lines starting with # are skipped;
rem   output=FOLDER     where the merged files go (required);
rem   format=TEMPLATE   the -f name template (optional);
rem   options=...       more options, separated by blanks (optional; without it: -ie);
rem   settle=SECONDS    --settle (optional);
rem   zone=NAME         --zone (optional);
rem   jobs=N            -j, days merged side by side (optional; default 1);
rem   prune=DAYS        --prune-old (optional; off without it);
rem   every other line is one folder to merge, taken whole (spaces allowed).
setlocal EnableExtensions DisableDelayedExpansion
rem The configuration and the folders it names are read as UTF-8.
for /f "tokens=2 delims=:." %%P in ('chcp') do set "codepage=%%P"
chcp 65001 >nul

set "here=%~dp0"
set "conf=%here%nightly.conf"
set "output=" & set "format=" & set "options=-ie" & set "settle=" & set "zone=" & set "prune=" & set "jobs=" & set "folders="
set "problem="
if not exist "%conf%" (
  set "problem=%conf% is missing"
  goto :report
)
for /f "usebackq eol=# delims=" %%L in ("%conf%") do (
  set "line=%%L"
  call :take
)
if not defined problem if not defined output set "problem=output= is missing in %conf%"
if not defined problem if not defined folders set "problem=no folder is named in %conf%"

:report
rem A dated log: the date as Windows writes it, with what a file name cannot hold replaced.
set "stamp=%date%"
set "stamp=%stamp:/=-%"
set "stamp=%stamp:\=-%"
set "stamp=%stamp:.=-%"
set "stamp=%stamp: =_%"
set "stamp=%stamp::=-%"
if not exist "%here%logs" mkdir "%here%logs"
set "log=%here%logs\sequelle-%stamp%.log"
>>"%log%" echo ===== sequelle-nightly %date% %time% =====
if defined problem (
  >>"%log%" echo sequelle-nightly: %problem%
  set "status=2"
  goto :end
)
set "arguments=-q -o "%output%""
if defined format set "arguments=%arguments% -f "%format%""
if defined settle set "arguments=%arguments% --settle "%settle%""
if defined zone set "arguments=%arguments% --zone "%zone%""
if defined jobs set "arguments=%arguments% -j "%jobs%""
if defined prune set "arguments=%arguments% --prune-old "%prune%""
"%here%sequelle.exe" %arguments% %options% %folders% >>"%log%" 2>&1
set "status=%errorlevel%"
>>"%log%" echo ===== exit status %status% =====

:end
if defined codepage chcp %codepage% >nul
exit /b %status%

rem One line of the configuration, in %line%: never expanded twice, always quoted.
:take
if "%line%"=="" goto :eof
if "%line:~0,7%"=="output=" (
  set "output=%line:~7%"
  goto :eof
)
if "%line:~0,7%"=="format=" (
  set "format=%line:~7%"
  goto :eof
)
if "%line:~0,8%"=="options=" (
  set "options=%line:~8%"
  goto :eof
)
if "%line:~0,7%"=="settle=" (
  set "settle=%line:~7%"
  goto :eof
)
if "%line:~0,5%"=="zone=" (
  set "zone=%line:~5%"
  goto :eof
)
if "%line:~0,5%"=="jobs=" (
  set "jobs=%line:~5%"
  goto :eof
)
if "%line:~0,6%"=="prune=" (
  set "prune=%line:~6%"
  goto :eof
)
set "folders=%folders% "%line%""
goto :eof
