@echo off
rem Converts every mesh data file (NAME.quorvdata) in FOLDER into a wire file beside it
rem (NAME.quorvwire) under the mesh name NAME. gantrel always exits 0 and ends a run that wrote
rem its file with "Successfully wrote quorvwire"; a run that failed ends with a line that starts
rem "Could not", which is named here with its file. Prints a count; exits 1 when any file failed,
rem 2 on a usage mistake.
rem
rem   convert-folder.bat FOLDER [GANTREL]
rem
rem Names are only ever read from FOR variables, with delayed expansion off and no CALL, so that
rem names holding ! or % come through unchanged.
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" goto usage
if not exist "%~1\" goto usage
set "gantrel=%~2"
if not defined gantrel set "gantrel=gantrel.exe"
rem Found before the folder becomes the current one.
for %%g in ("%gantrel%") do if exist "%%~fg" set "gantrel=%%~fg"
set /a converted=0, failed=0
pushd "%~1"
for %%f in (*.quorvdata) do (
    set "succeeded="
    for /f "usebackq tokens=1,* delims= " %%a in (`^""%gantrel%" "%%~ff" "%%~nf" "%%~dpnf.quorvwire"^"`) do (
        echo %%a %%b
        if "%%a %%b"=="Successfully wrote quorvwire" (set "succeeded=1") else (set "succeeded=")
        if "%%a"=="Could" echo failed: %%~ff: %%a %%b
    )
    if defined succeeded (set /a converted+=1) else (set /a failed+=1)
)
popd
echo %converted% converted, %failed% failed
if %failed% gtr 0 exit /b 1
exit /b 0

:usage
echo usage: convert-folder.bat FOLDER [GANTREL] 1>&2
exit /b 2
