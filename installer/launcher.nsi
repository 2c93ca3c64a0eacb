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
; launcher running from the folder to end (60 seconds unless given). A run that stops ends with
; exit code 2; the modes that ask nothing end by themselves. What a run did and why it stopped
; goes to %TEMP%\VelmoranLauncher-setup.log (the uninstaller's to VelmoranLauncher-uninstall.log).
;
; The installer touches only what is its own: the folder keeps a list of the files it put there
; with their SHA-256 (installed-files.ini). A folder holding a file of one of its names that no
; list of that folder names is refused before anything changes; a folder without a list is taken
; only where the registration names it (an installation made before the list existed). The
; uninstaller removes only listed files whose bytes are still the listed ones, and only in a folder
; whose list names that folder.
;
; Nothing in the folder is written before every new file is whole beside it: the files are
; unpacked into a staging folder inside it, and each is then moved over its old one in one step,
; the list first (naming the new files and the ones they replace) and the program last, with a copy
; of the old kept until the end. A failure puts the old files back, each step checked; what could
; not be put back is said, and the next run finishes putting it back before anything else. A kill
; leaves every file whole, the old program in place until the last move, and the registration of
; the old version, and the next run clears what it left.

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
!define LIST "installed-files.ini"
!define REGISTRATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoranLauncher"
!define STAGING ".velmoran-installing"
!define PREVIOUS "${STAGING}\previous"
; What a run whose putting back failed left to the next: each name, "restore" (from PREVIOUS) or
; "remove".
!define ROLLBACK "${STAGING}\rollback.ini"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
!define DEFAULT_IN_USE_WAIT 60
; How long the copy that removes the uninstaller waits for the uninstaller run in place to end.
!define REMOVER_WAIT_SECONDS 120
; Win32 values.
!define GENERIC_READ 0x80000000
!define GENERIC_READ_WRITE_DELETE 0xC0010000
!define FILE_SHARE_READ_DELETE 5
!define OPEN_EXISTING 3
!define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
!define ERROR_SHARING_VIOLATION 32
!define MOVEFILE_REPLACE_WRITE_THROUGH 9
!define DIGEST_CHUNK 1048576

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
Var LogFile
; What the folder's list is: "ours" (a list of this folder), "foreign" (a file of that name that
; is no such list), "legacy" (none, in the folder the registration names) or "none".
Var ListState
; The version of the launcher the folder held before this run, or "" where it held none.
Var EarlierVersion
; The files whose putting back failed, and why.
Var Left
Var LeftWhy
; What an earlier run left to put back and this run did put back.
Var Finished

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

; Every file of the launcher's in the installation folder but the list, in the order they are put
; in place.
!macro OUR_FILES DO
  !insertmacro PAYLOAD_FILES ${DO}
  !insertmacro ${DO} "${UNINSTALLER}"
  !insertmacro ${DO} "${PROGRAM}"
!macroend

; ---------------------------------------------------------------------------------------------
; Shared by the installer and the uninstaller.

; The log of this run, started afresh; $R0 names it (a file in %TEMP%).
!macro DEFINE_LOG UN
Function ${UN}StartLog
  StrCpy $LogFile "$TEMP\$R0"
  ClearErrors
  FileOpen $R1 "$LogFile" w
  ${IfNot} ${Errors}
    FileWriteUTF16LE /BOM $R1 "${PRODUCT} ${VERSION}$\r$\n"
    FileClose $R1
  ${EndIf}
FunctionEnd

; Adds the line $R0 to the log and to the details the window shows.
Function ${UN}Log
  DetailPrint "$R0"
  ${If} $LogFile != ""
    ClearErrors
    FileOpen $R1 "$LogFile" a
    ${IfNot} ${Errors}
      FileSeek $R1 0 END
      FileWriteUTF16LE $R1 "$R0$\r$\n"
      FileClose $R1
    ${EndIf}
  ${EndIf}
FunctionEnd

; Stops the run with the sentence $R0, which goes to the log. The interactive mode shows it on its
; page until the player closes it; passive and silent modes end at once, asking nothing. Exit
; code 2 either way.
Function ${UN}Fail
  Call ${UN}Log
  SetErrorLevel 2
  ${If} $Passive == 1
    Quit
  ${EndIf}
  Abort "$R0"
FunctionEnd
!macroend
!insertmacro DEFINE_LOG ""
!insertmacro DEFINE_LOG "un."

; Puts in $R0 the SHA-256 of the file $R0 as 64 lower-case hexadecimal digits, or "" when it
; cannot be read. Windows' own hashing (CNG) does the work, in pieces of a megabyte.
!macro DEFINE_DIGEST UN
Function ${UN}Digest
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $7 ""
  System::Call 'kernel32::CreateFileW(w R0, i ${GENERIC_READ}, i ${FILE_SHARE_READ_DELETE}, p 0, i ${OPEN_EXISTING}, i ${FILE_FLAG_SEQUENTIAL_SCAN}, p 0) p .r0'
  ${If} $0 != -1
    System::Call 'bcrypt::BCryptOpenAlgorithmProvider(*p .r1, w "SHA256", p 0, i 0) i .r2'
    ${If} $2 == 0
      System::Call 'bcrypt::BCryptCreateHash(p r1, *p .r3, p 0, i 0, p 0, i 0, i 0) i .r2'
      ${If} $2 == 0
        System::Alloc ${DIGEST_CHUNK}
        Pop $4
        ${Do}
          System::Call 'kernel32::ReadFile(p r0, p r4, i ${DIGEST_CHUNK}, *i .r5, p 0) i .r2'
          ${If} $2 == 0
            StrCpy $2 1
            ${Break}
          ${EndIf}
          StrCpy $2 0
          ${If} $5 == 0
            ${Break}
          ${EndIf}
          System::Call 'bcrypt::BCryptHashData(p r3, p r4, i r5, i 0) i .r2'
          ${If} $2 != 0
            ${Break}
          ${EndIf}
        ${Loop}
        ${If} $2 == 0
          System::Call 'bcrypt::BCryptFinishHash(p r3, p r4, i 32, i 0) i .r2'
        ${EndIf}
        ${If} $2 == 0
          ${For} $5 0 31
            IntPtrOp $6 $4 + $5
            System::Call '*$6(&i1 .r2)'
            IntOp $2 $2 & 0xFF
            IntFmt $2 "%02x" $2
            StrCpy $7 "$7$2"
          ${Next}
        ${EndIf}
        System::Free $4
        System::Call 'bcrypt::BCryptDestroyHash(p r3)'
      ${EndIf}
      System::Call 'bcrypt::BCryptCloseAlgorithmProvider(p r1, i 0)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $R0 $7
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_DIGEST ""
!insertmacro DEFINE_DIGEST "un."

; Puts in $R0 the folder $R0 as one spelling: its full path, without a closing backslash.
!macro DEFINE_FULL_FOLDER UN
Function ${UN}FullFolder
  System::Call 'kernel32::GetFullPathNameW(w R0, i ${NSIS_MAX_STRLEN}, w .R1, p 0) i .R2'
  ${If} $R2 > 0
  ${AndIf} $R2 < ${NSIS_MAX_STRLEN}
    StrCpy $R0 $R1
  ${EndIf}
  Call ${UN}DropClosingBackslash
FunctionEnd

; Drops the closing backslashes of the path $R0 but that of a drive's root.
Function ${UN}DropClosingBackslash
  ${Do}
    StrLen $R2 $R0
    StrCpy $R1 $R0 1 -1
    ${If} $R1 != "\"
    ${OrIf} $R2 <= 3
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 - 1
    StrCpy $R0 $R0 $R2
  ${Loop}
FunctionEnd

; Sets $ListState for $INSTDIR (see its declaration) and, where the folder held a launcher,
; $EarlierVersion.
Function ${UN}ReadListState
  StrCpy $ListState "none"
  StrCpy $EarlierVersion ""
  StrCpy $R0 "$INSTDIR"
  Call ${UN}FullFolder
  StrCpy $R3 $R0
  ${If} ${FileExists} "$INSTDIR\${LIST}"
    StrCpy $ListState "foreign"
    ReadINIStr $R0 "$INSTDIR\${LIST}" "${PRODUCT}" "Folder"
    ${If} $R0 != ""
      Call ${UN}FullFolder
      ${If} $R0 == $R3
        StrCpy $ListState "ours"
        ReadINIStr $EarlierVersion "$INSTDIR\${LIST}" "${PRODUCT}" "Version"
      ${EndIf}
    ${EndIf}
  ${Else}
    ReadRegStr $R0 HKCU "${REGISTRATION}" "InstallLocation"
    ${If} $R0 != ""
      Call ${UN}FullFolder
      ${If} $R0 == $R3
        StrCpy $ListState "legacy"
        ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
          ReadRegStr $EarlierVersion HKCU "${REGISTRATION}" "DisplayVersion"
          ${If} $EarlierVersion == ""
            StrCpy $EarlierVersion "(of an unknown version)"
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $ListState == "ours"
  ${AndIf} $EarlierVersion == ""
    StrCpy $EarlierVersion "(of an unknown version)"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_FULL_FOLDER ""
!insertmacro DEFINE_FULL_FOLDER "un."

; Waits until no launcher runs from $INSTDIR: a running program cannot be opened without sharing.
; The interactive mode asks the player to close it; passive and silent modes wait up to
; $InUseWait seconds. Leaves in $Failure why it stopped waiting without the launcher ending, or "".
!macro DEFINE_WAIT_FOR_PROGRAM UN
Function ${UN}WaitForProgram
  StrCpy $Failure ""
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
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from $INSTDIR. Close it, then click Retry to go on, or Cancel to stop." /SD IDCANCEL IDRETRY retry
      StrCpy $Failure "${PRODUCT} is running from $INSTDIR"
      Return
      retry:
    ${Else}
      ${If} $R1 >= $R6
        StrCpy $Failure "${PRODUCT} is still running from $INSTDIR after $InUseWait seconds; close it and try again"
        Return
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

; What an earlier run that was killed left in the staging folder, and the folder itself; what a
; run whose putting back failed left stays for the next run to finish (FinishRollback).
!macro REMOVE_STAGED NAME
  Delete "$INSTDIR\${STAGING}\${NAME}"
  Delete "$INSTDIR\${PREVIOUS}\${NAME}"
!macroend
!macro REMOVE_STAGED_COPY NAME
  Delete "$INSTDIR\${STAGING}\${NAME}"
!macroend
!macro DEFINE_REMOVE_STAGING UN
Function ${UN}RemoveStaging
  !insertmacro OUR_FILES REMOVE_STAGED
  !insertmacro REMOVE_STAGED "${LIST}"
  Delete "$INSTDIR\${ROLLBACK}"
  RMDir "$INSTDIR\${PREVIOUS}"
  RMDir "$INSTDIR\${STAGING}"
FunctionEnd
!macroend
!insertmacro DEFINE_REMOVE_STAGING ""
!insertmacro DEFINE_REMOVE_STAGING "un."

; ---------------------------------------------------------------------------------------------
; The installer.

; The folder that /D= names, exactly as given (NSIS puts its default in $INSTDIR in place of one
; it cannot use), or "" where the command line names none.
Function RequestedFolder
  System::Call 'kernel32::GetCommandLineW() w .R0'
  StrCpy $R1 ""
  ; Past the program's own name, which may be quoted.
  StrCpy $R2 0
  StrCpy $R3 $R0 1
  ${If} $R3 == '"'
    StrCpy $R2 1
    ${Do}
      StrCpy $R3 $R0 1 $R2
      IntOp $R2 $R2 + 1
      ${If} $R3 == '"'
      ${OrIf} $R3 == ""
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  StrLen $R4 $R0
  ${Do}
    ${If} $R2 >= $R4
      ${Break}
    ${EndIf}
    StrCpy $R3 $R0 4 $R2
    ${If} $R3 S== " /D="
      IntOp $R2 $R2 + 4
      StrCpy $R1 $R0 "" $R2
      ${Break}
    ${EndIf}
    IntOp $R2 $R2 + 1
  ${Loop}
  StrCpy $R0 $R1
FunctionEnd

Function .onInit
  Call ReadSwitches
  StrCpy $R0 "VelmoranLauncher-setup.log"
  Call StartLog
  ; A folder other than the one asked for is never used.
  Call RequestedFolder
  ${If} $R0 != ""
    StrCpy $R5 $R0
    StrCpy $R6 ""
    ${If} ${FileExists} "$R5"
    ${AndIfNot} ${FileExists} "$R5\*.*"
      StrCpy $R6 "$R5 is a file, not a folder: ${PRODUCT} cannot be installed there. Nothing was changed."
    ${Else}
      ; NSIS drops a closing backslash.
      Call DropClosingBackslash
    ${EndIf}
    ${If} $R6 == ""
    ${AndIf} $R0 != $INSTDIR
      StrCpy $R6 "$R5 cannot be used as the installation folder: it must be a full path, such as C:\Games\${PRODUCT}, in which no part is a file. Nothing was changed."
    ${EndIf}
    ${If} $R6 != ""
      StrCpy $R0 $R6
      Call Log
      ${If} $Passive != 1
        MessageBox MB_OK|MB_ICONSTOP "$R6" /SD IDOK
      ${EndIf}
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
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

; Whether a file of one of the installer's names in the folder is its own: by the folder's list,
; or, without one, because the registration names the folder. Refuses the first that is not.
!macro CHECK_OURS NAME
  ${If} $Failure == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ${If} ${FileExists} "$INSTDIR\${NAME}\*.*"
      StrCpy $Failure "$INSTDIR\${NAME} is a folder, not a file that the installer put there"
    ${ElseIf} $ListState == "ours"
      ReadINIStr $R1 "$INSTDIR\${LIST}" "Files" "${NAME}"
      ReadINIStr $R2 "$INSTDIR\${LIST}" "Earlier" "${NAME}"
      ${If} "$R1$R2" == ""
        StrCpy $Failure "$INSTDIR\${NAME} is not a file that the installer put there (its list ${LIST} does not name it)"
      ${EndIf}
    ${ElseIf} $ListState != "legacy"
      StrCpy $Failure "$INSTDIR\${NAME} is not a file that the installer put there (another program's file?)"
    ${EndIf}
  ${EndIf}
!macroend

; Notes in the draft of the new list (in the installer's own temporary folder) the digest of each
; file of the installer's names that the folder holds now: the new list names them beside the new
; files until every new one is in place. A file that cannot be read could not be put back.
!macro NOTE_EARLIER NAME
  ${If} $Failure == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $R0 "$INSTDIR\${NAME}"
    Call Digest
    ${If} $R0 == ""
      StrCpy $Failure "$INSTDIR\${NAME} could not be read, so it could not be kept to be put back"
    ${Else}
      WriteINIStr "$PLUGINSDIR\${LIST}" "Earlier" "${NAME}" $R0
    ${EndIf}
  ${EndIf}
!macroend

!macro NOTE_STAGED NAME
  ${If} $Failure == ""
    StrCpy $R0 "$INSTDIR\${STAGING}\${NAME}"
    Call Digest
    ${If} $R0 == ""
      StrCpy $Failure "the unpacked ${NAME} could not be read back"
    ${Else}
      WriteINIStr "$PLUGINSDIR\${LIST}" "Files" "${NAME}" $R0
    ${EndIf}
  ${EndIf}
!macroend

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

; Puts back one file as it was before the run, from its copy aside, or removes it where there was
; none: $R6 says which ("restore" or "remove"). A step that fails adds the file to $Left, its
; reason to $LeftWhy, and notes it for the next run in the rollback record.
Function PutBack
  StrCpy $R2 "$INSTDIR\$R7"
  ${If} $R6 == "restore"
    StrCpy $R3 "$INSTDIR\${PREVIOUS}\$R7"
    System::Call 'kernel32::MoveFileExW(w R3, w R2, i ${MOVEFILE_REPLACE_WRITE_THROUGH}) i .R4 ?e'
    Pop $R5
    ${If} $R4 == 0
      StrCpy $R5 "$R7 could not be put back (Windows error $R5)"
    ${Else}
      StrCpy $R5 ""
    ${EndIf}
  ${Else}
    ClearErrors
    Delete "$R2"
    StrCpy $R5 ""
    ${If} ${FileExists} "$R2"
      StrCpy $R5 "$R7 could not be removed"
    ${EndIf}
  ${EndIf}
  ${If} $R5 != ""
    ${If} $Left == ""
      StrCpy $Left "$R7"
      StrCpy $LeftWhy "$R5"
    ${Else}
      StrCpy $Left "$Left, $R7"
      StrCpy $LeftWhy "$LeftWhy; $R5"
    ${EndIf}
    WriteINIStr "$INSTDIR\${ROLLBACK}" "Rollback" "$R7" "$R6"
  ${Else}
    DeleteINIStr "$INSTDIR\${ROLLBACK}" "Rollback" "$R7"
  ${EndIf}
FunctionEnd

; A file whose staged copy has gone was moved in: the old one goes back, or the new one away
; where there was none.
!macro ROLL_BACK NAME
  ${IfNot} ${FileExists} "$INSTDIR\${STAGING}\${NAME}"
    StrCpy $R7 "${NAME}"
    StrCpy $R6 "remove"
    ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\${NAME}"
      StrCpy $R6 "restore"
    ${EndIf}
    Call PutBack
  ${EndIf}
!macroend

; What an earlier run could not put back, and noted, it puts back now.
!macro FINISH_ROLLBACK NAME
  ReadINIStr $R6 "$INSTDIR\${ROLLBACK}" "Rollback" "${NAME}"
  ${If} $R6 != ""
    StrCpy $R7 "${NAME}"
    Call PutBack
  ${EndIf}
!macroend

; The sentence of a rollback whose steps did not all succeed: what the folder holds now.
Function LeftSentence
  ${If} $EarlierVersion != ""
    StrCpy $R0 "Putting the earlier files back failed too ($LeftWhy), so $INSTDIR holds ${PRODUCT} $EarlierVersion with $Left of ${VERSION} in place of its own; the next run of the installer puts them back first."
  ${Else}
    StrCpy $R0 "Removing the new files again failed too ($LeftWhy), so $INSTDIR holds $Left of ${PRODUCT} ${VERSION} and no launcher; the next run of the installer removes them first."
  ${EndIf}
FunctionEnd

; An earlier run whose putting back failed noted what is left: it is finished before anything else.
Function FinishRollback
  StrCpy $Finished ""
  ${IfNot} ${FileExists} "$INSTDIR\${ROLLBACK}"
    Return
  ${EndIf}
  StrCpy $Left ""
  StrCpy $LeftWhy ""
  !insertmacro OUR_FILES FINISH_ROLLBACK
  ${If} $Left != ""
    Call LeftSentence
    StrCpy $R0 "Setup stopped before it changed anything: an earlier run of the installer could not put back its files. $R0"
    Call Fail
  ${EndIf}
  ; The list last: until every file is back it names both the new files and the earlier ones.
  !insertmacro FINISH_ROLLBACK "${LIST}"
  ${If} $Left != ""
    Call LeftSentence
    StrCpy $R0 "Setup stopped before it changed anything: an earlier run of the installer could not put back its list of files. $R0"
    Call Fail
  ${EndIf}
  Call RemoveStaging
  Call ReadListState
  StrCpy $Finished "The files that an earlier run of the installer could not put back are back"
  ${If} $EarlierVersion != ""
    StrCpy $Finished "$Finished: $INSTDIR holds ${PRODUCT} $EarlierVersion again"
  ${EndIf}
  StrCpy $R0 "$Finished."
  Call Log
FunctionEnd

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

; A run that stops before it has moved anything in: what it made goes, and the sentence says that
; nothing else changed.
Function StopUnchanged
  Call RemoveStaging
  ${If} $FolderWasThere != 1
    RMDir "$INSTDIR"
  ${EndIf}
  ${If} $Finished != ""
    StrCpy $R0 "$Failure. $Finished; nothing else was changed."
  ${Else}
    StrCpy $R0 "$Failure. Nothing was changed."
  ${EndIf}
  Call Fail
FunctionEnd

Section "Install"
  StrCpy $Failure ""
  StrCpy $Finished ""
  InitPluginsDir
  StrCpy $FolderWasThere 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $FolderWasThere 1
  ${ElseIf} ${FileExists} "$INSTDIR"
    StrCpy $R0 "$INSTDIR is a file, not a folder: ${PRODUCT} cannot be installed there. Nothing was changed."
    Call Fail
  ${EndIf}
  ${If} $FolderWasThere != 1
    CreateDirectory "$INSTDIR"
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R0 "The folder $INSTDIR could not be made. Nothing was installed."
    Call Fail
  ${EndIf}
  SetOutPath "$INSTDIR"

  Call ReadListState
  ${If} $ListState == "ours"
    Call FinishRollback
  ${EndIf}
  Call RemoveStaging

  ; Before anything changes: every file of the installer's names there is its own.
  !insertmacro OUR_FILES CHECK_OURS
  ${If} $ListState == "foreign"
  ${AndIf} $Failure == ""
    StrCpy $Failure "$INSTDIR\${LIST} is not the list of this folder's files that the installer keeps"
  ${EndIf}
  ${If} $Failure != ""
    StrCpy $Failure "${PRODUCT} cannot be installed in $INSTDIR: $Failure"
    Call StopUnchanged
  ${EndIf}
  Delete "$PLUGINSDIR\${LIST}"
  FileOpen $R1 "$PLUGINSDIR\${LIST}" w
  FileWriteUTF16LE /BOM $R1 "; The files that the installer of ${PRODUCT} put in this folder, with their SHA-256.$\r$\n"
  FileClose $R1
  WriteINIStr "$PLUGINSDIR\${LIST}" "${PRODUCT}" "Folder" "$INSTDIR"
  WriteINIStr "$PLUGINSDIR\${LIST}" "${PRODUCT}" "Version" "${VERSION}"

  DetailPrint "Unpacking ${PRODUCT} ${VERSION}"
  SetOutPath "$INSTDIR\${STAGING}"
  !insertmacro PAYLOAD_FILES STAGE
  !insertmacro STAGE "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"
  !insertmacro OUR_FILES NOTE_STAGED
  CreateDirectory "$INSTDIR\${PREVIOUS}"
  ; The staging folder must not be the working folder when it is removed.
  SetOutPath "$INSTDIR"
  ${If} $Failure != ""
    StrCpy $Failure "Setup stopped: $Failure"
    Call StopUnchanged
  ${EndIf}

  Call WaitForProgram
  ${If} $Failure != ""
    Call StopUnchanged
  ${EndIf}

  ; Read once no launcher holds them.
  !insertmacro OUR_FILES NOTE_EARLIER
  FlushINI "$PLUGINSDIR\${LIST}"
  ${If} $Failure == ""
    StrCpy $R2 "$PLUGINSDIR\${LIST}"
    StrCpy $R3 "$INSTDIR\${STAGING}\${LIST}"
    System::Call 'kernel32::CopyFileW(w R2, w R3, i 0) i .R4 ?e'
    Pop $R5
    ${If} $R4 == 0
      StrCpy $Failure "the list of the new files could not be written in $INSTDIR (Windows error $R5)"
    ${EndIf}
  ${EndIf}
  ${If} $Failure != ""
    StrCpy $Failure "Setup stopped: $Failure"
    Call StopUnchanged
  ${EndIf}

  ; The list first, naming both the new files and the ones they replace.
  !insertmacro SWAP_IN "${LIST}"
  !insertmacro OUR_FILES SWAP_IN
  ${If} $Failure != ""
    StrCpy $Left ""
    StrCpy $LeftWhy ""
    !insertmacro OUR_FILES ROLL_BACK
    ${If} $Left == ""
      ; Every file is as it was: the list goes back too.
      !insertmacro ROLL_BACK "${LIST}"
    ${Else}
      ; The list stays, naming the new files left and the earlier ones, until the next run puts
      ; the earlier ones back.
      ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\${LIST}"
        WriteINIStr "$INSTDIR\${ROLLBACK}" "Rollback" "${LIST}" "restore"
      ${Else}
        WriteINIStr "$INSTDIR\${ROLLBACK}" "Rollback" "${LIST}" "remove"
      ${EndIf}
      FlushINI "$INSTDIR\${ROLLBACK}"
    ${EndIf}
    ${If} $Left == ""
      Call RemoveStaging
      ${If} $EarlierVersion != ""
        StrCpy $R0 "Setup stopped: $Failure. ${PRODUCT} $EarlierVersion in that folder is as it was."
      ${ElseIf} $FolderWasThere == 1
        RMDir "$INSTDIR"
        StrCpy $R0 "Setup stopped: $Failure. Nothing was installed; the folder holds what it held before."
      ${Else}
        RMDir "$INSTDIR"
        StrCpy $R0 "Setup stopped: $Failure. Nothing was installed."
      ${EndIf}
    ${Else}
      ; The staged copies go; the copies aside that the next run needs stay.
      !insertmacro OUR_FILES REMOVE_STAGED_COPY
      !insertmacro REMOVE_STAGED_COPY "${LIST}"
      Call LeftSentence
      StrCpy $R0 "Setup stopped: $Failure. $R0"
    ${EndIf}
    Call Fail
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${REGISTRATION}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${REGISTRATION}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=, last and unquoted), so that the command ends with the uninstall's own exit
  ; code; NSIS would otherwise end it at once with 0 and go on in a copy of its own.
  WriteRegStr HKCU "${REGISTRATION}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKCU "${REGISTRATION}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${REGISTRATION}" "NoModify" 1
  WriteRegDWORD HKCU "${REGISTRATION}" "NoRepair" 1

  ; Every new file is in place: the list names only them from now on, replaced in one move too.
  DeleteINISec "$PLUGINSDIR\${LIST}" "Earlier"
  FlushINI "$PLUGINSDIR\${LIST}"
  StrCpy $R2 "$PLUGINSDIR\${LIST}"
  StrCpy $R3 "$INSTDIR\${STAGING}\${LIST}"
  System::Call 'kernel32::CopyFileW(w R2, w R3, i 0) i .R4 ?e'
  Pop $R5
  ${If} $R4 != 0
    StrCpy $R2 "$INSTDIR\${LIST}"
    System::Call 'kernel32::MoveFileExW(w R3, w R2, i ${MOVEFILE_REPLACE_WRITE_THROUGH}) i .R4 ?e'
    Pop $R5
  ${EndIf}
  ${If} $R4 == 0
    ; Harmless: the list in place names the new files as well as the replaced ones.
    StrCpy $R0 "The list of files in $INSTDIR still names the replaced files as well (Windows error $R5)."
    Call Log
  ${EndIf}

  Call RemoveStaging

  ${If} $Finished != ""
    StrCpy $R0 "$Finished."
    Call Log
  ${EndIf}
  StrCpy $R0 "${PRODUCT} ${VERSION} is installed in $INSTDIR."
  Call Log
  ${If} $Passive == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${ElseIfNot} ${Silent}
    Call CheckWebView2
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller: what the installer put in its folder and is still its own, the shortcut and
; the registration, and nothing else. The player's data folder (%LOCALAPPDATA%\VelmoranLauncher),
; the saved credentials, the game folder and every file whose bytes are not the listed ones stay.
; It acts only on a folder whose list names that folder, never on whatever folder it lies in.
;
; Run in place (_?=<folder>, as the registration runs it) it cannot remove its own file while it
; runs: a copy of it in %TEMP% (run with /REMOVE-UNINSTALLER=<its digest> /REMOVE-LIST=<the list's
; digest>) waits for it to end and removes that file, then the list and the folder when empty.

Var UnFailures
; The command that removes the uninstaller once this run has ended, or "".
Var UnRemover

; Right before the run ends, also after the player closed its window.
Function un.onUninstSuccess
  ${If} $UnRemover != ""
    Exec $UnRemover
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.ReadSwitches
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVE-UNINSTALLER=" $R8
  ${IfNot} ${Errors}
    ${GetOptions} $R0 "/REMOVE-LIST=" $R9
    Call un.RemoveUninstallerLater
    SetErrorLevel 0
    Quit
  ${EndIf}
  StrCpy $R0 "VelmoranLauncher-uninstall.log"
  Call un.StartLog
FunctionEnd

; The file $R7 in the folder, once its bytes still have the digest $R8; "" when it may stay.
Function un.IsOurs
  StrCpy $R0 "$INSTDIR\$R7"
  Call un.Digest
  ${If} $R0 == ""
  ${OrIf} $R0 != $R8
    StrCpy $R0 ""
  ${EndIf}
FunctionEnd

Function un.RemoveUninstallerLater
  StrCpy $LogFile "$TEMP\VelmoranLauncher-uninstall.log"
  StrCpy $R7 "${UNINSTALLER}"
  Call un.IsOurs
  ${If} $R0 == ""
    Return
  ${EndIf}
  ; The run in place holds its file until it ends.
  IntOp $R6 ${REMOVER_WAIT_SECONDS} * 10
  ${For} $R5 1 $R6
    Delete "$INSTDIR\${UNINSTALLER}"
    ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      ${Break}
    ${EndIf}
    Sleep 100
  ${Next}
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    StrCpy $R0 "$INSTDIR\${UNINSTALLER} could not be removed; remove it yourself."
    Call un.Log
    Return
  ${EndIf}
  StrCpy $R7 "${LIST}"
  StrCpy $R8 $R9
  Call un.IsOurs
  ${If} $R0 != ""
    Delete "$INSTDIR\${LIST}"
  ${EndIf}
  RMDir "$INSTDIR"
FunctionEnd

; Removes the file NAME where its bytes are still those the list names, keeps it otherwise.
!macro REMOVE_OURS NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $R0 "$INSTDIR\${NAME}"
    Call un.Digest
    ReadINIStr $R1 "$INSTDIR\${LIST}" "Files" "${NAME}"
    ReadINIStr $R2 "$INSTDIR\${LIST}" "Earlier" "${NAME}"
    StrCpy $R3 ""
    ${If} $R0 != ""
      ${If} $R0 == $R1
      ${OrIf} $R0 == $R2
        StrCpy $R3 1
      ${EndIf}
    ${EndIf}
    ${If} $R3 == 1
      ClearErrors
      Delete "$INSTDIR\${NAME}"
      ${If} ${FileExists} "$INSTDIR\${NAME}"
        StrCpy $UnFailures "$UnFailures ${NAME}"
      ${EndIf}
    ${Else}
      StrCpy $R0 "Kept $INSTDIR\${NAME}: it is not the file the installer put there."
      Call un.Log
    ${EndIf}
  ${EndIf}
!macroend

Section "Uninstall"
  StrCpy $UnRemover ""
  StrCpy $UnFailures ""
  Call un.ReadListState
  ${If} $ListState != "ours"
    StrCpy $R0 "$INSTDIR holds no list of ${PRODUCT}'s files that names this folder, so nothing there is removed: this uninstaller removes only the files the installer put in its own folder. Nothing was changed."
    Call un.Fail
  ${EndIf}
  Call un.WaitForProgram
  ${If} $Failure != ""
    StrCpy $R0 "$Failure. Nothing was changed."
    Call un.Fail
  ${EndIf}
  !insertmacro REMOVE_OURS "${PROGRAM}"
  ${If} $UnFailures != ""
    StrCpy $R0 "${PROGRAM} in $INSTDIR could not be removed; nothing else was changed."
    Call un.Fail
  ${EndIf}
  !insertmacro PAYLOAD_FILES REMOVE_OURS
  ; An interrupted installation's copies: each of them is a file the installer made.
  Call un.RemoveStaging
  ${If} $UnFailures != ""
    StrCpy $R0 "These files in $INSTDIR could not be removed:$UnFailures; run the uninstaller again once nothing holds them."
    Call un.Fail
  ${EndIf}

  ; The registration and the shortcut belong to this folder only while it is the one registered.
  ReadRegStr $R0 HKCU "${REGISTRATION}" "InstallLocation"
  Call un.FullFolder
  StrCpy $R3 $R0
  StrCpy $R0 "$INSTDIR"
  Call un.FullFolder
  ${If} $R0 == $R3
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${REGISTRATION}"
  ${EndIf}

  ; Its own file and the list: at once from a copy of itself, or by a copy once this run ends.
  StrCpy $R0 "$EXEPATH"
  Call un.FullFolder
  StrCpy $R3 $R0
  StrCpy $R0 "$INSTDIR\${UNINSTALLER}"
  Call un.FullFolder
  ${If} $R0 != $R3
    !insertmacro REMOVE_OURS "${UNINSTALLER}"
    ${If} $UnFailures != ""
      StrCpy $R0 "${UNINSTALLER} in $INSTDIR could not be removed; remove it yourself."
      Call un.Fail
    ${EndIf}
    Delete "$INSTDIR\${LIST}"
    ; Only when empty: files the player keeps there stay.
    RMDir "$INSTDIR"
  ${Else}
    ReadINIStr $R1 "$INSTDIR\${LIST}" "Files" "${UNINSTALLER}"
    ReadINIStr $R2 "$INSTDIR\${LIST}" "Earlier" "${UNINSTALLER}"
    StrCpy $R0 "$INSTDIR\${UNINSTALLER}"
    Call un.Digest
    ${If} $R0 != ""
    ${AndIf} $R0 == $R2
      StrCpy $R1 $R2
    ${EndIf}
    ${If} $R0 != ""
    ${AndIf} $R0 == $R1
      StrCpy $R0 "$INSTDIR\${LIST}"
      Call un.Digest
      StrCpy $R9 $R0
      StrCpy $R2 "$TEMP\VelmoranLauncher-uninstall"
      CreateDirectory "$R2"
      StrCpy $R3 "$R2\${UNINSTALLER}"
      StrCpy $R4 "$EXEPATH"
      System::Call 'kernel32::CopyFileW(w R4, w R3, i 0) i .R5 ?e'
      Pop $R6
      ${If} $R5 == 0
        StrCpy $R0 "${UNINSTALLER} in $INSTDIR could not be removed: its copy that removes it could not be made (Windows error $R6); remove it yourself."
        Call un.Fail
      ${EndIf}
      StrCpy $UnRemover '"$R3" /REMOVE-UNINSTALLER=$R1 /REMOVE-LIST=$R9 _?=$INSTDIR'
    ${Else}
      StrCpy $R0 "Kept $INSTDIR\${UNINSTALLER}: it is not the file the installer put there."
      Call un.Log
    ${EndIf}
  ${EndIf}
  StrCpy $R0 "${PRODUCT} is removed from $INSTDIR."
  Call un.Log
SectionEnd
