@echo off
rem The monthly job: last month's and this month's account extracts, from two
rem systems, in no order, each with a header and a trailer record; what
rem changed since last month, leaving the as-of date out, and which accounts
rem the master list does not know. Two commands, each sorting its inputs
rem within the run; each answer goes to a file of its own in ANSWERS. It
rem reads the extracts in its own folder and finds the .exe files there or
rem one folder up, as the .zip has them.
setlocal
cd /d "%~dp0"
set "PATH=%~dp0..;%PATH%"
set OLD=accounts_2026-11.txt
set NEW=accounts_2026-12.txt
set MASTER=master_2026-12.txt
set ANSWERS=monthly
if not exist "%ANSWERS%" mkdir "%ANSWERS%"

rem Key: the account number, bytes 0-7; one header and one trailer line are
rem no data. The as-of date, bytes 41-50, moves every month: left out. With
rem --exit-code the status says whether anything changed (1) or not (0); 2
rem is trouble. if errorlevel N holds for N and above: 2 is asked first.
sidecmp --sort --header=1 --trailer=1 -x 41,10 --counts --exit-code --different="%ANSWERS%\changed.txt" --left-only="%ANSWERS%\closed.txt" --right-only="%ANSWERS%\opened.txt" 0 8 %OLD% %NEW%
if errorlevel 2 goto trouble
if not errorlevel 1 echo # No change since last month
rem The master list is kept sorted: --sort then only checks its order.
sidepick --sort --header=1 --trailer=0,1 0 8 %MASTER% 0 %NEW% 1 > "%ANSWERS%\unknown.txt"
if errorlevel 1 goto trouble

echo # Changed since last month, the as-of date, bytes 41-50, left out:
type "%ANSWERS%\changed.txt"
echo # Closed since last month:
type "%ANSWERS%\closed.txt"
echo # Opened since last month:
type "%ANSWERS%\opened.txt"
echo # Not in the master list:
type "%ANSWERS%\unknown.txt"
exit /b 0

:trouble
echo monthly: stopped, see the message above 1>&2
exit /b 2
