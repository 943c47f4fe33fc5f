; The Windows setup program of quenlith: a per-user install that asks for no
; elevation, into the user's own programs folder. Made by the CMake target
; quenlith_setup from the staged service component:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.1.0 -DFILES=files.nsh -DOUTFILE=quenlith-setup.exe quenlith.nsi
; /S installs silently and starts the service as the finish page does;
; /NOSTART leaves it stopped.
Unicode true
ManifestDPIAware true

!ifndef VERSION
  !error "Pass the version: makensis -DVERSION=X.Y.Z"
!endif
!ifndef FILES
  !error "Pass the file list made by files.cmake: makensis -DFILES=files.nsh"
!endif
!ifndef OUTFILE
  !define OUTFILE "quenlith-setup.exe"
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quenlith"
; Written by the service itself on its first start (service/platform/autorun_win.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tessaport"
; The service's own settings: the AutoRun marker and the sites the user allowed.
!define SETTINGS_KEY "Software\ORVEN\Tessaport"
; makensis works in the script's folder.
!define ICON "../../service/resources/images/quenlith.ico"

Name "quenlith"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\quenlith"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
BrandingText "quenlith ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "quenlith"
VIAddVersionKey /LANG=1033 "CompanyName" "ORVEN"
VIAddVersionKey /LANG=1033 "FileDescription" "quenlith setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The quenlith and trovemark authors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartService

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StoppingService ${LANG_ENGLISH} "Stopping the running quenlith..."
LangString StoppingService ${LANG_SIMPCHINESE} "正在停止运行中的 quenlith……"
LangString StillRunning ${LANG_ENGLISH} "quenlith is still running and could not be stopped. \
Quit it (File > Quit Fingerprint Service in its window), then run this program again."
LangString StillRunning ${LANG_SIMPCHINESE} "quenlith 仍在运行，无法停止。\
请先退出它（在其窗口中选择“文件 > 退出指纹应用服务”），然后重新运行本程序。"
LangString RemoveSettings ${LANG_ENGLISH} "Also remove your quenlith settings, \
among them the web sites you allowed to use the fingerprint reader?$\r$\n$\r$\n\
Choose No to keep them for a later install."
LangString RemoveSettings ${LANG_SIMPCHINESE} "是否同时删除 quenlith 的设置（包括您允许使用指纹仪的网站）？\
$\r$\n$\r$\n选择“否”将保留这些设置，供以后安装时使用。"

Var NoStart

; The service's process functions, for the setup program and its uninstaller.
!macro QUENLITH_SERVICE_FUNCTIONS un
  ; Pushes the process id of a quenlith.exe that runs from $INSTDIR, or 0.
  ; By path, so that another user's instance or another copy is left alone.
  Function ${un}ServicePid
    Push $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    Push $R6
    Push $R8
    Push $R9
    StrCpy $R9 0
    ClearErrors
    GetFullPathName /SHORT $R8 "$INSTDIR\quenlith.exe"
    ${IfNot} ${Errors}
    ${AndIf} $R8 != ""
      ; TH32CS_SNAPPROCESS
      System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .R0'
      ${If} $R0 P<> -1
        ; PROCESSENTRY32W, its size in its first field
        System::Call '*(&l4, i, i, p, i, i, i, i, i, &w260) p .R1'
        System::Call 'kernel32::Process32FirstW(p R0, p R1) i .R2'
        ${DoWhile} $R2 <> 0
          System::Call '*$R1(i, i, i .R3, p, i, i, i, i, i, &w260 .R4)'
          ${If} $R4 == "quenlith.exe"
            ; PROCESS_QUERY_LIMITED_INFORMATION
            System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R3) p .R5'
            ${If} $R5 P<> 0
              System::Call 'kernel32::QueryFullProcessImageNameW(p R5, i 0, w .R6, *i ${NSIS_MAX_STRLEN}) i .R2'
              System::Call 'kernel32::CloseHandle(p R5)'
              ${If} $R2 <> 0
                ; Short names on both sides: the same file however it is spelt.
                GetFullPathName /SHORT $R6 $R6
                ${If} $R6 == $R8
                  StrCpy $R9 $R3
                  ${Break}
                ${EndIf}
              ${EndIf}
            ${EndIf}
          ${EndIf}
          System::Call 'kernel32::Process32NextW(p R0, p R1) i .R2'
        ${Loop}
        System::Free $R1
        System::Call 'kernel32::CloseHandle(p R0)'
      ${EndIf}
    ${EndIf}
    ; The result in place of the caller's $R9, under which the saved ones lie.
    Exch $R9
    Exch
    Pop $R8
    Exch
    Pop $R6
    Exch
    Pop $R5
    Exch
    Pop $R4
    Exch
    Pop $R3
    Exch
    Pop $R2
    Exch
    Pop $R1
    Exch
    Pop $R0
  FunctionEnd

  ; Stops the service that runs from $INSTDIR before its files are replaced
  ; or removed: first asked to quit, which lets it close the reader and the
  ; port; a service that does not is ended. Aborts if it still runs.
  Function ${un}StopService
    Push $0
    Push $1
    Call ${un}ServicePid
    Pop $0
    ${If} $0 <> 0
      DetailPrint "$(StoppingService)"
      ; --quit waits for the running instance to end. Bounded here too: a
      ; version without --quit would have to be ended anyway.
      nsExec::ExecToLog /TIMEOUT=20000 '"$INSTDIR\quenlith.exe" --quit'
      Pop $1
      Call ${un}ServicePid
      Pop $0
      ${If} $0 <> 0
        nsExec::ExecToLog 'taskkill /F /PID $0'
        Pop $1
        ; Termination is not immediate; its files stay locked until it is over.
        StrCpy $1 0
        ${Do}
          Sleep 250
          IntOp $1 $1 + 1
          Call ${un}ServicePid
          Pop $0
          ${If} $0 = 0
          ${OrIf} $1 >= 40
            ${Break}
          ${EndIf}
        ${Loop}
      ${EndIf}
      ${If} $0 <> 0
        MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
        SetErrorLevel 2
        Quit
      ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro QUENLITH_SERVICE_FUNCTIONS ""
!insertmacro QUENLITH_SERVICE_FUNCTIONS "un."

Function .onInit
  SetShellVarContext current
  StrCpy $NoStart 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $NoStart 1
  ${EndIf}
FunctionEnd

; The service registers itself to start at logon on its first start, so an
; install that does not start it would not start at logon either.
Function StartService
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\quenlith.exe"'
FunctionEnd

Section "quenlith" SectionService
  SectionIn RO
  Call StopService
  !insertmacro QUENLITH_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts in the install folder, where the service reads quenlith.ini.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\quenlith.lnk" "$INSTDIR\quenlith.exe" "" "$INSTDIR\quenlith.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "quenlith"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ORVEN"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenlith.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The finish page offers the start; a silent install has none.
  ${If} ${Silent}
  ${AndIf} $NoStart = 0
    Call StartService
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.StopService
  !insertmacro QUENLITH_REMOVE_FILES
  Delete "$SMPROGRAMS\quenlith.lnk"

  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ; The service registers itself at logon only while its marker is unset, so
    ; that an entry the user removed stays removed. This one was removed here,
    ; not by the user: a later install must register again.
    DeleteRegValue HKCU "${SETTINGS_KEY}" "AutoRun"
  ${EndIf}
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
  ; What is left, such as the allowed sites, is the user's own decisions: kept
  ; unless the user says otherwise, always by a silent uninstall (an upgrade's).
  ClearErrors
  EnumRegKey $0 HKCU "${SETTINGS_KEY}" 0
  ${IfNot} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveSettings)" /SD IDNO IDNO keep_settings
      DeleteRegKey HKCU "${SETTINGS_KEY}"
    keep_settings:
  ${EndIf}
  DeleteRegKey /ifempty HKCU "Software\ORVEN"

  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: the folder stays if it holds anything else, such as an
  ; administrator's quenlith.ini.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
