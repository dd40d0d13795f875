; The installer of the Windows package; scripts/windows-package.sh writes the defines and the two
; file macros (from the package folder, so the installer holds exactly the zip's files) ahead of
; this script.
; A 64-bit installer for a 64-bit program: it writes where the program runs (Program Files,
; the 64-bit registry).
Target amd64-unicode
Name "hytekbridge ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kavelin\hytekbridge"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\hytekbridge"

Section "hytekbridge (required)" SecMain
    SectionIn RO
    SetRegView 64
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Kavelin"
    CreateShortcut "$SMPROGRAMS\Kavelin\hytekbridge.lnk" "$INSTDIR\hytekbridge.exe"
    CreateShortcut "$SMPROGRAMS\Kavelin\Uninstall hytekbridge.lnk" "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "hytekbridge"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kavelin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The bridge starts echoferry by itself for each discovery round; a timing computer on several
; networks may rather keep it running as a service.
Section /o "echoferry as the Ferrowave service" SecService
    SetRegView 64
    nsExec::ExecToLog '"$SYSDIR\sc.exe" create Ferrowave binPath= "\"$INSTDIR\echoferry.exe\"" type= own start= auto DisplayName= "Ferrowave broadcast relay"'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" start Ferrowave'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "FerrowaveService" 1
SectionEnd

; What was installed goes; the operator's settings (%APPDATA%) and the results journal and ledger
; (the local application data folder) stay.
Section "Uninstall"
    SetRegView 64
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "FerrowaveService"
    StrCmp $0 1 0 +3
    nsExec::ExecToLog '"$SYSDIR\sc.exe" stop Ferrowave'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete Ferrowave'
    !insertmacro RemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Kavelin\hytekbridge.lnk"
    Delete "$SMPROGRAMS\Kavelin\Uninstall hytekbridge.lnk"
    RMDir "$SMPROGRAMS\Kavelin"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
