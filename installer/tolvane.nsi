; The per-user setup program of Tolvane Pro: no administrator rights, everything under the
; user's own folders and registry. installer/package.sh runs makensis on it with
;   DEFINES   the project's values (defines.nsh, written by CMake)
;   STAGE     the folder holding Tolvane.exe, tolvane_close_running.exe, tolvane.ico, README.txt
;   OUT_FILE  the setup program to write
; The DJ's own files, %APPDATA%\Tolvane Pro (settings, state, log, snapshots), are never touched
; on install or upgrade, and only on uninstall when the DJ asks for it.

!include "${DEFINES}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROGRAM "Tolvane.exe"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

VIProductVersion "${PRODUCT_VERSION_QUAD}"
VIFileVersion "${PRODUCT_VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${STAGE}\tolvane.ico"
!define MUI_UNICON "${STAGE}\tolvane.ico"
!define MUI_ABORTWARNING

; Set when the install closed a running instance: a silent upgrade starts the new one again.
Var WasRunning

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME} now"
; The second box of the finish page is the program's own start-with-Windows setting (the Run
; value the tray menu's "Start with Windows" sets), read and written as the tray does.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start with Windows"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION FinishAutostartTicked
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishLeave
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Asks a running Tolvane Pro to exit over its single-instance channel. Leaves in $0 what the
; helper said: 0 none ran, 1 it ran and has exited, 2 it still runs. When it still runs and its
; program file here is in use, the DJ is asked to close it (a silent run gives up: status 2).
!macro CLOSE_RUNNING UN
Function ${UN}CloseRunning
    InitPluginsDir
    File "/oname=$PLUGINSDIR\tolvane_close_running.exe" "${STAGE}\tolvane_close_running.exe"
    retry:
    nsExec::ExecToLog '"$PLUGINSDIR\tolvane_close_running.exe"'
    Pop $0
    ${If} $0 == 1
        StrCpy $WasRunning 1
    ${EndIf}
    ${If} $0 == 2
    ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
        ; An instance that cannot be asked (an older version): is it this folder's program?
        ClearErrors
        FileOpen $1 "$INSTDIR\${PROGRAM}" a
        ${IfNot} ${Errors}
            FileClose $1
            Return
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${PRODUCT_NAME} is running. Close it (right-click its tray icon, then Exit) and press Retry." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Function .onInit
    StrCpy $WasRunning 0
FunctionEnd

Section "${PRODUCT_NAME}" SecProgram
    SectionIn RO
    Call CloseRunning
    SetOutPath "$INSTDIR"
    File "${STAGE}\Tolvane.exe"
    File "${STAGE}\README.txt"
    Call MakeConsoleTwin
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM}" "" \
        "$INSTDIR\${PROGRAM}" 0 SW_SHOWNORMAL "" "${PRODUCT_NAME} - Serato crate autobot"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; A start-with-Windows setting the DJ had keeps working, pointed at this install.
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    ${IfNot} ${Errors}
        WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\${PROGRAM}"'
    ${EndIf}

    ; A silent upgrade has no finish page: what it closed, it starts again.
    ${If} ${Silent}
    ${AndIf} $WasRunning == 1
        Exec '"$INSTDIR\${PROGRAM}"'
    ${EndIf}
SectionEnd

; Tolvane.com is Tolvane.exe with its image marked as a console program, as the build makes it
; (cmake/console_twin.sh): made here from the installed program rather than packed twice.
Function MakeConsoleTwin
    Delete "$INSTDIR\Tolvane.com"
    CopyFiles /SILENT "$INSTDIR\${PROGRAM}" "$INSTDIR\Tolvane.com"
    ClearErrors
    FileOpen $0 "$INSTDIR\Tolvane.com" a
    ; The PE header's offset is at 0x3C; the subsystem lies 92 bytes past it.
    FileSeek $0 60 SET
    FileReadWord $0 $1
    FileReadWord $0 $2
    IntOp $2 $2 << 16
    IntOp $1 $1 + $2
    IntOp $1 $1 + 92
    FileSeek $0 $1 SET
    FileWriteByte $0 3
    FileWriteByte $0 0
    FileClose $0
    ${If} ${Errors}
        MessageBox MB_ICONSTOP "Tolvane.com could not be written in $INSTDIR." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

Function FinishShow
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    ${IfNot} ${Errors}
        ${NSD_Check} $mui.FinishPage.ShowReadme
    ${EndIf}
FunctionEnd

; FinishLeave writes the setting either way; this only keeps the page from opening a file.
Function FinishAutostartTicked
FunctionEnd

Function FinishLeave
    ${NSD_GetState} $mui.FinishPage.ShowReadme $0
    ${If} $0 == ${BST_CHECKED}
        WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\${PROGRAM}"'
    ${Else}
        DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    ${EndIf}
FunctionEnd

Section "un.${PRODUCT_NAME}" UnSecProgram
    SectionIn RO
    Call un.CloseRunning
    Delete "$INSTDIR\Tolvane.exe"
    Delete "$INSTDIR\Tolvane.com"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Only an emptied folder goes: anything the DJ put there stays.
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked (and so in a silent uninstall). The Serato library and its crates are the
; DJ's, never the uninstaller's; a snapshots_dir set by hand outside this folder stays too.
Section /o "un.also remove my settings and snapshots" UnSecSettings
    RMDir /r "$APPDATA\${PRODUCT_NAME}"
SectionEnd

; A silent uninstall ticks the box with /REMOVESETTINGS.
Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVESETTINGS" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${UnSecSettings}
    ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program, its Start-menu entry, its uninstaller entry and its start with Windows."
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} "%APPDATA%\${PRODUCT_NAME}: your settings, the log and the snapshots of your crates. Your Serato library stays as it is."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
