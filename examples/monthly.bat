@echo off
rem The monthly job: last month's and this month's account extracts, from two
rem systems, in no order, each with a header and a trailer record; what
rem changed since last month, leaving the as-of date out, and which accounts
rem the master list does not know. It reads the extracts in its own folder
rem and finds the .exe files there or one folder up, as the .zip has them.
setlocal
cd /d "%~dp0"
set "PATH=%~dp0..;%PATH%"
set OLD=accounts_2026-11.txt
set NEW=accounts_2026-12.txt
set MASTER=master_2026-12.txt
set WORK=%TEMP%\monthly
if not exist "%WORK%" mkdir "%WORK%"

rem Key: the account number, bytes 0-7. One header line and one trailer line
rem stay where they are.
sidesort --header=1 --trailer=1 0 8 %OLD% "%WORK%\old.txt"
if errorlevel 1 goto trouble
sidesort --header=1 --trailer=1 0 8 %NEW% "%WORK%\new.txt"
if errorlevel 1 goto trouble
rem The master list is kept sorted: a check reads it, a sort only if need be.
set SORTED_MASTER=%MASTER%
sidesort -c --header=1 0 8 %MASTER%
if errorlevel 2 goto trouble
if errorlevel 1 (
  sidesort --header=1 0 8 %MASTER% "%WORK%\master.txt"
  if errorlevel 1 goto trouble
  set SORTED_MASTER=%WORK%\master.txt
)

echo # Changed since last month, the as-of date, bytes 41-50, left out:
sidecmp --header=1 --trailer=1 -x 41,10 0 8 "%WORK%\old.txt" "%WORK%\new.txt" 3
if errorlevel 1 goto trouble
echo # Closed since last month:
sidecmp --header=1 --trailer=1 0 8 "%WORK%\old.txt" "%WORK%\new.txt" 0
if errorlevel 1 goto trouble
echo # Opened since last month:
sidecmp --header=1 --trailer=1 0 8 "%WORK%\old.txt" "%WORK%\new.txt" 1
if errorlevel 1 goto trouble
echo # Not in the master list:
sidepick --header=1 --trailer=0,1 0 8 "%SORTED_MASTER%" 0 "%WORK%\new.txt" 1
if errorlevel 1 goto trouble
rd /s /q "%WORK%"
exit /b 0

:trouble
echo monthly: stopped, see the message above 1>&2
exit /b 2
