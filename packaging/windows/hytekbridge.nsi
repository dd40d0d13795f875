; The installer of the Windows package; scripts/windows-package.sh writes the defines and the two
; file macros (from the package folder, so the installer holds exactly the zip's files) ahead of
; this script.
; A 64-bit installer for a 64-bit program: it writes where the program runs (Program Files,
; the 64-bit registry).
;
; Silent install for IT: hytekbridge-<version>-windows-x64-setup.exe /S [/SERVICE] [/AUTOSTART]
; [/D=folder] (/D last, without quotes). /SERVICE registers echoferry as the Ferrowave service,
; /AUTOSTART starts hytekbridge when the installing user logs in; without them an upgrade keeps
; what was installed before. The uninstaller takes /S too.
Target amd64-unicode
Name "hytekbridge ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kavelin\hytekbridge"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\hytekbridge"
; Every running bridge has a hidden window of this class; WM_CLOSE to it stops the bridge as the
; session's end does (line closed, database sessions ended, journal synced).
!define BRIDGE_WINDOW_CLASS "hytekbridge.SystemEvents"
!define SERVICE "Ferrowave"
!define FIREWALL_BRIDGE "hytekbridge"
!define FIREWALL_RELAY "echoferry (Ferrowave)"

; Closes every running hytekbridge and waits for each to end, so that no file of it is in use
; when it is replaced or removed. A bridge that has not ended after 20 s, and one of a version
; without the hidden window, is ended by force.
!macro CloseRunningBridges un
Function ${un}CloseRunningBridges
    StrCpy $R0 0
    ${Do}
        FindWindow $R1 "${BRIDGE_WINDOW_CLASS}"
        ${If} $R1 == 0
            ${Break}
        ${EndIf}
        ${If} $R0 == 0
            DetailPrint "closing the running hytekbridge"
        ${EndIf}
        SendMessage $R1 ${WM_CLOSE} 0 0 /TIMEOUT=2000
        Sleep 250
        IntOp $R0 $R0 + 1
        ${If} $R0 >= 80
            DetailPrint "hytekbridge does not end: ending it by force"
            nsExec::ExecToLog '"$SYSDIR\taskkill.exe" /F /IM hytekbridge.exe'
            Sleep 1000
            ${Break}
        ${EndIf}
    ${Loop}
    ; A running program's file cannot be opened for writing on Windows.
    ${If} ${FileExists} "$INSTDIR\hytekbridge.exe"
        ClearErrors
        FileOpen $R2 "$INSTDIR\hytekbridge.exe" a
        ${If} ${Errors}
            DetailPrint "hytekbridge.exe is in use: ending it by force"
            nsExec::ExecToLog '"$SYSDIR\taskkill.exe" /F /IM hytekbridge.exe'
            Sleep 1000
        ${Else}
            FileClose $R2
        ${EndIf}
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CloseRunningBridges ""
!insertmacro CloseRunningBridges "un."

; Stops the Ferrowave service, when there is one, and waits until it has stopped: "sc stop" only
; asks, and returns before the service's file is free. At most 30 s.
!macro StopRelayService un
Function ${un}StopRelayService
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 0x0001) p .R0' ; SC_MANAGER_CONNECT
    ${If} $R0 P<> 0
        ; SERVICE_QUERY_STATUS | SERVICE_STOP
        System::Call 'advapi32::OpenServiceW(p R0, w "${SERVICE}", i 0x0024) p .R1'
        ${If} $R1 P<> 0
            System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .R2' ; SERVICE_STATUS
            System::Call 'advapi32::ControlService(p R1, i 1, p R2) i .R3' ; SERVICE_CONTROL_STOP
            DetailPrint "stopping the ${SERVICE} service"
            StrCpy $R4 0
            ${Do}
                System::Call 'advapi32::QueryServiceStatus(p R1, p R2) i .R3'
                System::Call '*$R2(i .R5, i .R6)' ; dwServiceType, dwCurrentState
                ${If} $R3 == 0
                ${OrIf} $R6 == 1 ; SERVICE_STOPPED
                    ${Break}
                ${EndIf}
                Sleep 200
                IntOp $R4 $R4 + 1
            ${LoopUntil} $R4 >= 150
            ${If} $R6 == 1
                DetailPrint "the ${SERVICE} service has stopped"
            ${Else}
                DetailPrint "the ${SERVICE} service has not stopped (state $R6)"
            ${EndIf}
            System::Free $R2
            System::Call 'advapi32::CloseServiceHandle(p R1)'
        ${EndIf}
        System::Call 'advapi32::CloseServiceHandle(p R0)'
    ${EndIf}
FunctionEnd
!macroend
!insertmacro StopRelayService ""
!insertmacro StopRelayService "un."

; Inbound rules for every profile: a timing network without a gateway is an unidentified network,
; which Windows treats as public, and a service gets no firewall prompt at all. An older rule of
; the same name goes first, so that an upgrade leaves one rule each.
!macro RemoveFirewallRules
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_BRIDGE}"'
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RELAY}"'
!macroend

Section "hytekbridge (required)" SecMain
    SectionIn RO
    SetRegView 64
    ; Shortcuts and the Start menu for every user of the computer.
    SetShellVarContext all
    Call CloseRunningBridges
    Call StopRelayService
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Kavelin"
    CreateShortcut "$SMPROGRAMS\Kavelin\hytekbridge.lnk" "$INSTDIR\hytekbridge.exe"
    CreateShortcut "$SMPROGRAMS\Kavelin\Uninstall hytekbridge.lnk" "$INSTDIR\uninstall.exe"
    !insertmacro RemoveFirewallRules
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_BRIDGE}" dir=in action=allow program="$INSTDIR\hytekbridge.exe" enable=yes profile=any'
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RELAY}" dir=in action=allow program="$INSTDIR\echoferry.exe" enable=yes profile=any'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "hytekbridge"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kavelin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The bridge starts echoferry by itself for each discovery round; a timing computer on several
; networks may rather keep it running as a service. It starts with the machine, and the service
; manager starts it again after a failure (also after a fatal error that ends it with an exit code:
; the failure flag).
Section /o "echoferry as the Ferrowave service" SecService
    SetRegView 64
    nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\echoferry.exe\"" type= own start= auto DisplayName= "Ferrowave broadcast relay"'
    ; Already there from an earlier install: the same settings.
    nsExec::ExecToLog '"$SYSDIR\sc.exe" config ${SERVICE} binPath= "\"$INSTDIR\echoferry.exe\"" type= own start= auto'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" description ${SERVICE} "Relays the broadcasts of this computer to every network it is on."'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" failure ${SERVICE} reset= 86400 actions= restart/5000/restart/5000/restart/60000'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" failureflag ${SERVICE} 1'
    nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE}'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "FerrowaveService" 1
SectionEnd

; The installing user's own Startup folder: the bridge is a program of the logged-in operator.
Section /o "Start hytekbridge when I log in" SecAutostart
    SetShellVarContext current
    CreateShortcut "$SMSTARTUP\hytekbridge.lnk" "$INSTDIR\hytekbridge.exe"
    SetShellVarContext all
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Autostart" 1
SectionEnd

; An upgrade with the service unticked removes the service that an earlier install registered;
; likewise the start at log-in.
Section "-upgrade leftovers"
    SetRegView 64
    ${IfNot} ${SectionIsSelected} ${SecService}
        ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "FerrowaveService"
        ${If} $0 == 1
            nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
            DeleteRegValue HKLM "${UNINSTALL_KEY}" "FerrowaveService"
        ${EndIf}
    ${EndIf}
    ${IfNot} ${SectionIsSelected} ${SecAutostart}
        SetShellVarContext current
        Delete "$SMSTARTUP\hytekbridge.lnk"
        SetShellVarContext all
        DeleteRegValue HKLM "${UNINSTALL_KEY}" "Autostart"
    ${EndIf}
SectionEnd

; The components: from the command line (/SERVICE, /AUTOSTART), otherwise as installed before.
Function .onInit
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/SERVICE" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecService}
    ${Else}
        ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "FerrowaveService"
        ${If} $1 == 1
            !insertmacro SelectSection ${SecService}
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/AUTOSTART" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecAutostart}
    ${Else}
        ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "Autostart"
        ${If} $1 == 1
            !insertmacro SelectSection ${SecAutostart}
        ${EndIf}
    ${EndIf}
FunctionEnd

; What was installed goes; the operator's settings (%APPDATA%) and the results journal and ledger
; (the local application data folder, %LOCALAPPDATA%) stay.
Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    Call un.CloseRunningBridges
    Call un.StopRelayService
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "FerrowaveService"
    ${If} $0 == 1
        nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
    ${EndIf}
    !insertmacro RemoveFirewallRules
    !insertmacro RemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Kavelin\hytekbridge.lnk"
    Delete "$SMPROGRAMS\Kavelin\Uninstall hytekbridge.lnk"
    RMDir "$SMPROGRAMS\Kavelin"
    SetShellVarContext current
    Delete "$SMSTARTUP\hytekbridge.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
