; The launcher's Windows installer and uninstaller (NSIS 3, 64-bit stub).
;
; makensis /DVERSION=1.0.25 /DPAYLOAD=<folder> /DFILES=<list.nsh> /DOUTFILE=<setup.exe> launcher.nsi
;   PAYLOAD holds the files to install; FILES defines PAYLOAD_FILES, which inserts its macro
;   argument once for each of them but the program, in the order they are put in place.
;
; Per user and never elevated: the launcher goes to %LOCALAPPDATA%\Programs\World of Velmoran
; Launcher or a folder the player picks, and the registration to HKCU. Modes: interactive, passive
; (/passive: progress only, no question, closes by itself, then starts the launcher; what the
; launcher's self-update runs) and silent (/S). /D=<folder> (last, unquoted, as NSIS reads it)
; names the folder. /INUSEWAIT=<seconds> sets how long passive and silent modes wait for a
; launcher running from the folder to end (60 seconds unless given).
;
; Nothing in the folder is written before every new file is whole beside it: the files are
; unpacked into a staging folder inside it, and each is then moved over its old one in one step,
; the program last, with a copy of the old kept until the end. A failure puts the old files back;
; a kill leaves every file whole, the old program in place until the last move, and the
; registration of the old version, and the next run clears what it left.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | PAYLOAD | FILES | OUTFILE
  !error "Give VERSION, PAYLOAD, FILES and OUTFILE with /D"
!endif
!include "${FILES}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "World of Velmoran Launcher"
!define PROGRAM "velmoran-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define REGISTRATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoranLauncher"
!define STAGING ".velmoran-installing"
!define PREVIOUS "${STAGING}\previous"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
!define DEFAULT_IN_USE_WAIT 60
; Win32 values.
!define GENERIC_READ_WRITE_DELETE 0xC0010000
!define OPEN_EXISTING 3
!define ERROR_SHARING_VIOLATION 32
!define MOVEFILE_REPLACE_WRITE_THROUGH 9

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${REGISTRATION}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "World of Velmoran"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

Var Passive
Var InUseWait
Var FolderWasThere
Var Failure
Var WebView2Missing
; The finish page's text, chosen once the files are in place.
Var FinishText

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenPassive
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowWebView2Link
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is installed"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_LINK "Get the Microsoft Edge WebView2 Runtime"
!define MUI_FINISHPAGE_LINK_LOCATION "${WEBVIEW2_DOWNLOAD}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------------------------
; Shared by the installer and the uninstaller.

; Waits until no launcher runs from $INSTDIR: a running program cannot be opened without sharing.
; The interactive mode asks the player to close it; passive and silent modes wait up to
; $InUseWait seconds, then stop with a sentence.
!macro DEFINE_WAIT_FOR_PROGRAM UN
Function ${UN}WaitForProgram
  ; In quarter seconds.
  StrCpy $R1 0
  IntOp $R6 $InUseWait * 4
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      Return
    ${EndIf}
    StrCpy $R2 "$INSTDIR\${PROGRAM}"
    System::Call 'kernel32::CreateFileW(w R2, i ${GENERIC_READ_WRITE_DELETE}, i 0, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .R3 ?e'
    Pop $R4
    ${If} $R3 != -1
      System::Call 'kernel32::CloseHandle(p R3)'
      Return
    ${EndIf}
    ${If} $R4 != ${ERROR_SHARING_VIOLATION}
      ; Not in use, only unreadable: the move that replaces or removes it tells what is wrong.
      Return
    ${EndIf}
    ${If} $Passive != 1
    ${AndIfNot} ${Silent}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from $INSTDIR. Close it, then click Retry to go on, or Cancel to stop." /SD IDCANCEL IDRETRY +2
      Abort "${PRODUCT} is running from $INSTDIR; nothing was changed."
    ${Else}
      ${If} $R1 >= $R6
        Abort "${PRODUCT} is still running from $INSTDIR after $InUseWait seconds; close it and try again. Nothing was changed."
      ${EndIf}
      Sleep 250
      IntOp $R1 $R1 + 1
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_FOR_PROGRAM ""
!insertmacro DEFINE_WAIT_FOR_PROGRAM "un."

; Reads the mode switches of the command line (NSIS itself has taken /S and /D=).
!macro DEFINE_READ_SWITCHES UN
Function ${UN}ReadSwitches
  StrCpy $Passive 0
  StrCpy $InUseWait ${DEFAULT_IN_USE_WAIT}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/INUSEWAIT=" $R1
  ${IfNot} ${Errors}
    IntOp $InUseWait $R1 + 0
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_READ_SWITCHES ""
!insertmacro DEFINE_READ_SWITCHES "un."

; What an earlier run that was killed left in the staging folder, and the folder itself.
!macro REMOVE_STAGED NAME
  Delete "$INSTDIR\${STAGING}\${NAME}"
  Delete "$INSTDIR\${PREVIOUS}\${NAME}"
!macroend
!macro DEFINE_REMOVE_STAGING UN
Function ${UN}RemoveStaging
  !insertmacro PAYLOAD_FILES REMOVE_STAGED
  !insertmacro REMOVE_STAGED "${UNINSTALLER}"
  !insertmacro REMOVE_STAGED "${PROGRAM}"
  RMDir "$INSTDIR\${PREVIOUS}"
  RMDir "$INSTDIR\${STAGING}"
FunctionEnd
!macroend
!insertmacro DEFINE_REMOVE_STAGING ""
!insertmacro DEFINE_REMOVE_STAGING "un."

; ---------------------------------------------------------------------------------------------
; The installer.

Function .onInit
  Call ReadSwitches
FunctionEnd

Function SkipPageWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The link to the runtime only where it is missing, and then the launcher is not started from here:
; it could only say the same.
Function ShowWebView2Link
  ${If} $WebView2Missing != 1
    ShowWindow $mui.FinishPage.Link ${SW_HIDE}
  ${Else}
    ${NSD_Uncheck} $mui.FinishPage.Run
    ; The folder and the sentence take more lines than the page leaves above the check box: the
    ; text gets the room down to the link (at 175 dialog units), the check box sits just above it.
    Push $mui.FinishPage.Text
    Push 45
    Push 155
    Call PlaceOnFinishPage
    Push $mui.FinishPage.Run
    Push 160
    Push 170
    Call PlaceOnFinishPage
  ${EndIf}
FunctionEnd

; Puts a control of the finish page (pushed first) in the page's text column, from a top to a
; bottom edge given in dialog units (pushed after it).
Function PlaceOnFinishPage
  Exch $R3
  Exch
  Exch $R2
  Exch 2
  Exch $R1
  Push $R4
  Push $R5
  Push $R6
  System::Call '*(i 120, i R2, i 315, i R3) p .R4'
  System::Call 'user32::MapDialogRect(p $mui.FinishPage, p R4)'
  System::Call '*$R4(i .R5, i .R6, i .R2, i .R3)'
  System::Free $R4
  IntOp $R2 $R2 - $R5
  IntOp $R3 $R3 - $R6
  System::Call 'user32::SetWindowPos(p R1, p 0, i R5, i R6, i R2, i R3, i 0x14)'
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R1
  Pop $R3
  Pop $R2
FunctionEnd

Function .onInstFailed
  Call RemoveStaging
  ${If} $FolderWasThere != 1
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

!macro STAGE NAME
  File "/oname=${NAME}" "${PAYLOAD}\${NAME}"
!macroend

; Moves one staged file over its old one, after keeping a copy of the old one. Stops at the
; first failure, which $Failure then tells.
!macro SWAP_IN NAME
  ${If} $Failure == ""
    StrCpy $R2 "$INSTDIR\${NAME}"
    ${If} ${FileExists} "$R2"
      StrCpy $R3 "$INSTDIR\${PREVIOUS}\${NAME}"
      System::Call 'kernel32::CopyFileW(w R2, w R3, i 0) i .R4 ?e'
      Pop $R5
      ${If} $R4 == 0
        StrCpy $Failure "${NAME} in $INSTDIR could not be copied aside (Windows error $R5)"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $Failure == ""
    StrCpy $R3 "$INSTDIR\${STAGING}\${NAME}"
    System::Call 'kernel32::MoveFileExW(w R3, w R2, i ${MOVEFILE_REPLACE_WRITE_THROUGH}) i .R4 ?e'
    Pop $R5
    ${If} $R4 == 0
      StrCpy $Failure "${NAME} in $INSTDIR could not be replaced (Windows error $R5)"
    ${Else}
      DetailPrint "Installed ${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; A file whose staged copy has gone was moved in: the old one goes back, or the new one away
; where there was none.
!macro ROLL_BACK NAME
  ${IfNot} ${FileExists} "$INSTDIR\${STAGING}\${NAME}"
    StrCpy $R2 "$INSTDIR\${NAME}"
    StrCpy $R3 "$INSTDIR\${PREVIOUS}\${NAME}"
    ${If} ${FileExists} "$R3"
      System::Call 'kernel32::MoveFileExW(w R3, w R2, i ${MOVEFILE_REPLACE_WRITE_THROUGH}) i .R4'
    ${Else}
      Delete "$R2"
    ${EndIf}
  ${EndIf}
!macroend

; Whether the WebView2 Runtime is there, asked of the installed loader as the launcher asks it.
Function CheckWebView2
  StrCpy $WebView2Missing 1
  StrCpy $R2 "$INSTDIR\WebView2Loader.dll"
  ; LOAD_WITH_ALTERED_SEARCH_PATH: the loader's own folder comes first for what it loads.
  System::Call 'kernel32::LoadLibraryExW(w R2, p 0, i 8) p .R3'
  ${If} $R3 P<> 0
    System::Call 'kernel32::GetProcAddress(p R3, m "GetAvailableCoreWebView2BrowserVersionString") p .R4'
    ${If} $R4 P<> 0
      System::Call '::$R4(p 0, *p .R5) i .R6'
      ${If} $R6 == 0
      ${AndIf} $R5 P<> 0
        StrCpy $WebView2Missing 0
      ${EndIf}
      ${If} $R5 P<> 0
        System::Call 'ole32::CoTaskMemFree(p R5)'
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p R3)'
  ${EndIf}
  ${If} $WebView2Missing == 1
    StrCpy $FinishText "${PRODUCT} ${VERSION} is installed in $INSTDIR.$\r$\n$\r$\nThe launcher cannot show its window because the Microsoft Edge WebView2 Runtime is not installed on this computer. Get it from Microsoft at ${WEBVIEW2_DOWNLOAD} (the link below), then start the launcher."
  ${Else}
    StrCpy $FinishText "${PRODUCT} ${VERSION} is installed in $INSTDIR."
  ${EndIf}
FunctionEnd

Section "Install"
  StrCpy $Failure ""
  StrCpy $FolderWasThere 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $FolderWasThere 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call RemoveStaging

  DetailPrint "Unpacking ${PRODUCT} ${VERSION}"
  SetOutPath "$INSTDIR\${STAGING}"
  !insertmacro PAYLOAD_FILES STAGE
  !insertmacro STAGE "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"
  CreateDirectory "$INSTDIR\${PREVIOUS}"
  ; The staging folder must not be the working folder when it is removed.
  SetOutPath "$INSTDIR"

  Call WaitForProgram

  !insertmacro PAYLOAD_FILES SWAP_IN
  !insertmacro SWAP_IN "${UNINSTALLER}"
  !insertmacro SWAP_IN "${PROGRAM}"
  ${If} $Failure != ""
    !insertmacro PAYLOAD_FILES ROLL_BACK
    !insertmacro ROLL_BACK "${UNINSTALLER}"
    !insertmacro ROLL_BACK "${PROGRAM}"
    ${If} $FolderWasThere == 1
      Abort "Setup stopped: $Failure. The launcher in that folder is as it was."
    ${Else}
      Abort "Setup stopped: $Failure. Nothing was installed."
    ${EndIf}
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${REGISTRATION}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${REGISTRATION}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${REGISTRATION}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${REGISTRATION}" "NoModify" 1
  WriteRegDWORD HKCU "${REGISTRATION}" "NoRepair" 1

  Call RemoveStaging

  ${If} $Passive == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${ElseIfNot} ${Silent}
    Call CheckWebView2
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller: what the installer put in its folder, the shortcut and the registration, and
; nothing else. The player's data folder (%LOCALAPPDATA%\VelmoranLauncher), the saved
; credentials and the game folder stay.

Function un.onInit
  Call un.ReadSwitches
FunctionEnd

!macro REMOVE_INSTALLED NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "Uninstall"
  Call un.WaitForProgram
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Abort "${PROGRAM} in $INSTDIR could not be removed; nothing else was changed."
  ${EndIf}
  !insertmacro PAYLOAD_FILES REMOVE_INSTALLED
  Delete "$INSTDIR\${UNINSTALLER}"
  Call un.RemoveStaging
  ; Only when empty: files the player keeps there stay.
  RMDir "$INSTDIR"

  ; The registration and the shortcut belong to this folder only while it is the one registered.
  ReadRegStr $R0 HKCU "${REGISTRATION}" "InstallLocation"
  ${If} $R0 == "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${REGISTRATION}"
  ${EndIf}
SectionEnd
