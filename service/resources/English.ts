<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>HelpDialog</name>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>Help Info</source>
        <translation>Edge Websocket FAQ.Run CMD as Administrator:CheckNetIsolation LoopbackExempt -a -n=Microsoft.MicrosoftEdge_8wekyb3d8bbwe</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>QLX</source>
        <translation>QLX</translation>
    </message>
    <message>
        <source>I couldn't detect any system tray On this system.</source>
        <translation>I couldn't detect any system tray On this system.</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>quenlith: handed over to the instance already running for this user (process %1), which shows its window.</source>
        <translation>quenlith: handed over to the instance already running for this user (process %1), which shows its window.</translation>
    </message>
    <message>
        <source>quenlith: an instance already runs for this user but did not answer (%1).</source>
        <translation>quenlith: an instance already runs for this user but did not answer (%1).</translation>
    </message>
    <message>
        <source>quenlith: the instance running for this user (process %1) has quit.</source>
        <translation>quenlith: the instance running for this user (process %1) has quit.</translation>
    </message>
    <message>
        <source>quenlith: no instance runs for this user.</source>
        <translation>quenlith: no instance runs for this user.</translation>
    </message>
    <message>
        <source>quenlith: the instance running for this user (process %1) agreed to quit but still runs (%2).</source>
        <translation>quenlith: the instance running for this user (process %1) agreed to quit but still runs (%2).</translation>
    </message>
    <message>
        <source>quenlith: an instance runs for this user (process %1) but did not agree to quit (%2).</source>
        <translation>quenlith: an instance runs for this user (process %1) but did not agree to quit (%2).</translation>
    </message>
    <message>
        <source>quenlith: cannot tell whether an instance runs for this user (%1).</source>
        <translation>quenlith: cannot tell whether an instance runs for this user (%1).</translation>
    </message>
    <message>
        <source>quenlith: starting, but a second start will not be caught (%1).</source>
        <translation>quenlith: starting, but a second start will not be caught (%1).</translation>
    </message>
    <message>
        <source>quenlith: not starting: %1 is to hold this user's lock and socket, but %2, so another user could pose as the running instance. Remove it (its owner or an administrator can), or set XDG_RUNTIME_DIR to a folder of your own with mode 0700.</source>
        <translation>quenlith: not starting: %1 is to hold this user's lock and socket, but %2, so another user could pose as the running instance. Remove it (its owner or an administrator can), or set XDG_RUNTIME_DIR to a folder of your own with mode 0700.</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>it is a symbolic link</translation>
    </message>
    <message>
        <source>it is not a folder</source>
        <translation>it is not a folder</translation>
    </message>
    <message>
        <source>it belongs to user %1</source>
        <translation>it belongs to user %1</translation>
    </message>
    <message>
        <source>its mode %1 lets other users in</source>
        <translation>its mode %1 lets other users in</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Marrowind</source>
        <translation>Marrowind</translation>
    </message>
    <message>
        <source>Copyright (c) 2005-2020 ORVEN. All rights reserved.</source>
        <translation>Copyright (c) 2005-2020 ORVEN. All rights reserved.</translation>
    </message>
    <message>
        <source>File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Auto Run  </source>
        <translation>&amp;AutoRun</translation>
    </message>
    <message>
        <source>&amp;Quit Fingerprint Service</source>
        <translation>&amp;Quit Fingerprint Service</translation>
    </message>
    <message>
        <source>&amp;Hide Window</source>
        <translation>&amp;Hide Window</translation>
    </message>
    <message>
        <source>&amp;Show Window</source>
        <translation>&amp;Show Window</translation>
    </message>
    <message>
        <source>&amp;Relink Device</source>
        <translation>&amp;Relink Device</translation>
    </message>
    <message>
        <source>Service Message</source>
        <translation>Service Message</translation>
    </message>
    <message>
        <source>Service star ...</source>
        <translation>Service star ...</translation>
    </message>
    <message>
        <source>Server Ready</source>
        <translation>Server Ready</translation>
    </message>
    <message>
        <source>Server Fail</source>
        <translation>Server Fail</translation>
    </message>
    <message>
        <source> connected!</source>
        <translation> connected!</translation>
    </message>
    <message>
        <source> disconnected!</source>
        <translation> disconnected!</translation>
    </message>
    <message>
        <source>Fingerprint Ready!</source>
        <translation>Fingerprint Ready!</translation>
    </message>
    <message>
        <source>Link device fail</source>
        <translation>Link device fail</translation>
    </message>
    <message>
        <source>Open Device Fail</source>
        <translation>Open Device Fail</translation>
    </message>
    <message>
        <source>Insert Device</source>
        <translation>Insert Device,Linking</translation>
    </message>
    <message>
        <source>Device Remove</source>
        <translation>Device Remove,Close Device</translation>
    </message>
    <message>
        <source>Refused a page from origin %1</source>
        <translation>Refused a page from origin %1</translation>
    </message>
    <message>
        <source>Refused to reopen the reader for %1: more than %2 reopens in %3 s</source>
        <translation>Refused to reopen the reader for %1: more than %2 reopens in %3 s</translation>
    </message>
    <message>
        <source>Refused a page for host %1</source>
        <translation>Refused a page for host %1</translation>
    </message>
    <message>
        <source>Refused a page: %1 pages are connected already</source>
        <translation>Refused a page: %1 pages are connected already</translation>
    </message>
    <message>
        <source>No descriptors left for new pages; accepting again in %1 ms</source>
        <translation>No descriptors left for new pages; accepting again in %1 ms</translation>
    </message>
    <message>
        <source>%1 closed: more than %2 MiB waited unread for it</source>
        <translation>%1 closed: more than %2 MiB waited unread for it</translation>
    </message>
    <message>
        <source>%1 closed: more than %2 MiB waited unread for all pages, the most for it</source>
        <translation>%1 closed: more than %2 MiB waited unread for all pages, the most for it</translation>
    </message>
    <message>
        <source>Sites</source>
        <translation>Sites</translation>
    </message>
    <message>
        <source>Asked to connect:</source>
        <translation>Asked to connect:</translation>
    </message>
    <message>
        <source>&amp;Allow</source>
        <translation>&amp;Allow</translation>
    </message>
    <message>
        <source>Allowed sites:</source>
        <translation>Allowed sites:</translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation>Re&amp;move</translation>
    </message>
    <message>
        <source>A site asks to use the fingerprint reader</source>
        <translation>A site asks to use the fingerprint reader</translation>
    </message>
    <message>
        <source>%1 may not connect. Click here, or use the tray menu, to allow it.</source>
        <translation>%1 may not connect. Click here, or use the tray menu, to allow it.</translation>
    </message>
    <message>
        <source>Pages from %1 may no longer connect</source>
        <translation>Pages from %1 may no longer connect</translation>
    </message>
    <message>
        <source>Pages from %1 may connect now</source>
        <translation>Pages from %1 may connect now</translation>
    </message>
    <message>
        <source>Allow %1</source>
        <translation>Allow %1</translation>
    </message>
    <message>
        <source>The allowed sites were not saved</source>
        <translation>The allowed sites were not saved</translation>
    </message>
    <message>
        <source>The allowed sites could not be saved to %1, so this change holds only until quenlith stops. Make that file writable, then make the change again.</source>
        <translation>The allowed sites could not be saved to %1, so this change holds only until quenlith stops. Make that file writable, then make the change again.</translation>
    </message>
    <message>
        <source>%1 (set by the administrator)</source>
        <translation>%1 (set by the administrator)</translation>
    </message>
    <message>
        <source>Web pages cannot reach the fingerprint reader</source>
        <translation>Web pages cannot reach the fingerprint reader</translation>
    </message>
    <message>
        <source>Cannot listen on 127.0.0.1:%1 (%2), so web pages cannot reach the fingerprint reader. quenlith tries again every %3 s.</source>
        <translation>Cannot listen on 127.0.0.1:%1 (%2), so web pages cannot reach the fingerprint reader. quenlith tries again every %3 s.</translation>
    </message>
    <message>
        <source>%1 (process %2)</source>
        <translation>%1 (process %2)</translation>
    </message>
    <message>
        <source>process %1</source>
        <translation>process %1</translation>
    </message>
    <message>
        <source>a program of user %1</source>
        <translation>a program of user %1</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>another program</translation>
    </message>
    <message>
        <source>Port %1 on 127.0.0.1 is taken by %2, so web pages cannot reach the fingerprint reader. Close that program (or ask your administrator to move it to another port); quenlith takes the port as soon as it is free.</source>
        <translation>Port %1 on 127.0.0.1 is taken by %2, so web pages cannot reach the fingerprint reader. Close that program (or ask your administrator to move it to another port); quenlith takes the port as soon as it is free.</translation>
    </message>
    <message>
        <source>Port %1 is free now: web pages can reach the fingerprint reader.</source>
        <translation>Port %1 is free now: web pages can reach the fingerprint reader.</translation>
    </message>
    <message>
        <source>Web pages can reach the fingerprint reader</source>
        <translation>Web pages can reach the fingerprint reader</translation>
    </message>
    <message>
        <source>&amp;Dismiss</source>
        <translation>&amp;Dismiss</translation>
    </message>
    <message>
        <source>Not allowed: %1, which is not offered again for %2 minutes</source>
        <translation>Not allowed: %1, which is not offered again for %2 minutes</translation>
    </message>
</context>
</TS>
