<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>HelpDialog</name>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>常见问题</translation>
    </message>
    <message>
        <source>Help Info</source>
        <translation>Edge浏览器不能使用解决办法，以管理员权限运行命令行，然后输入以下命令执行：CheckNetIsolation LoopbackExempt -a -n=Microsoft.MicrosoftEdge_8wekyb3d8bbwe</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>QLX</source>
        <translation>指纹应用服务</translation>
    </message>
    <message>
        <source>I couldn't detect any system tray On this system.</source>
        <translation>系统上没有检查到系统托盘.</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>quenlith: handed over to the instance already running for this user (process %1), which shows its window.</source>
        <translation>quenlith：本用户已有实例在运行（进程 %1），已交由它显示窗口。</translation>
    </message>
    <message>
        <source>quenlith: an instance already runs for this user but did not answer (%1).</source>
        <translation>quenlith：本用户已有实例在运行，但它没有应答（%1）。</translation>
    </message>
    <message>
        <source>quenlith: the instance running for this user (process %1) has quit.</source>
        <translation>quenlith：本用户正在运行的实例（进程 %1）已退出。</translation>
    </message>
    <message>
        <source>quenlith: no instance runs for this user.</source>
        <translation>quenlith：本用户没有正在运行的实例。</translation>
    </message>
    <message>
        <source>quenlith: the instance running for this user (process %1) agreed to quit but still runs (%2).</source>
        <translation>quenlith：本用户正在运行的实例（进程 %1）已同意退出，但仍在运行（%2）。</translation>
    </message>
    <message>
        <source>quenlith: an instance runs for this user (process %1) but did not agree to quit (%2).</source>
        <translation>quenlith：本用户有实例在运行（进程 %1），但它没有同意退出（%2）。</translation>
    </message>
    <message>
        <source>quenlith: cannot tell whether an instance runs for this user (%1).</source>
        <translation>quenlith：无法确定本用户是否有实例在运行（%1）。</translation>
    </message>
    <message>
        <source>quenlith: starting, but a second start will not be caught (%1).</source>
        <translation>quenlith：正在启动，但无法阻止重复启动（%1）。</translation>
    </message>
    <message>
        <source>quenlith: not starting: %1 is to hold this user's lock and socket, but %2, so another user could pose as the running instance. Remove it (its owner or an administrator can), or set XDG_RUNTIME_DIR to a folder of your own with mode 0700.</source>
        <translation>quenlith：未启动：%1 本应存放本用户的锁文件和套接字，但%2，其他用户可借此冒充正在运行的实例。请删除它（其所有者或管理员可以删除），或将 XDG_RUNTIME_DIR 设为您自己的、权限为 0700 的文件夹。</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>它是符号链接</translation>
    </message>
    <message>
        <source>it is not a folder</source>
        <translation>它不是文件夹</translation>
    </message>
    <message>
        <source>it belongs to user %1</source>
        <translation>它属于用户 %1</translation>
    </message>
    <message>
        <source>its mode %1 lets other users in</source>
        <translation>它的权限 %1 允许其他用户进入</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Marrowind</source>
        <translation>指纹应用服务</translation>
    </message>
    <message>
        <source>Copyright (c) 2005-2020 ORVEN. All rights reserved.</source>
        <translation>版权所有,奥文 2005-2020</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Auto Run  </source>
        <translation>自动运行(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Quit Fingerprint Service</source>
        <translation>退出指纹应用服务(&amp;Q)</translation>
    </message>
    <message>
        <source>&amp;Hide Window</source>
        <translation>隐藏窗口(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Show Window</source>
        <translation>显示窗口(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Relink Device</source>
        <translation>重连设备(&amp;R)</translation>
    </message>
    <message>
        <source>Service Message</source>
        <translation>服务状态</translation>
    </message>
    <message>
        <source>Service star ...</source>
        <translation>启动服务...</translation>
    </message>
    <message>
        <source>Server Ready</source>
        <translation>指纹服务就绪</translation>
    </message>
    <message>
        <source>Server Fail</source>
        <translation>指纹服务启动失败</translation>
    </message>
    <message>
        <source> connected!</source>
        <translation> 连接!</translation>
    </message>
    <message>
        <source> disconnected!</source>
        <translation> 断开!</translation>
    </message>
    <message>
        <source>Fingerprint Ready!</source>
        <translation>指纹设备就绪!</translation>
    </message>
    <message>
        <source>Link device fail</source>
        <translation>连接指纹设备失败</translation>
    </message>
    <message>
        <source>Open Device Fail</source>
        <translation>打开指纹设备失败</translation>
    </message>
    <message>
        <source>Insert Device</source>
        <translation>指纹设备插入,正在连接中</translation>
    </message>
    <message>
        <source>Device Remove</source>
        <translation>指纹设备拔出,关闭设备</translation>
    </message>
    <message>
        <source>Refused a page from origin %1</source>
        <translation>已拒绝来源为 %1 的网页</translation>
    </message>
    <message>
        <source>Refused to reopen the reader for %1: more than %2 reopens in %3 s</source>
        <translation>已拒绝为 %1 重新打开指纹设备：%3 秒内超过 %2 次</translation>
    </message>
    <message>
        <source>Refused a page for host %1</source>
        <translation>已拒绝主机名为 %1 的网页</translation>
    </message>
    <message>
        <source>Refused a page: %1 pages are connected already</source>
        <translation>已拒绝网页：已有 %1 个网页连接</translation>
    </message>
    <message>
        <source>No descriptors left for new pages; accepting again in %1 ms</source>
        <translation>文件描述符已用尽，%1 毫秒后再接受新网页</translation>
    </message>
    <message>
        <source>%1 closed: more than %2 MiB waited unread for it</source>
        <translation>%1 已关闭：超过 %2 MiB 的消息未被读取</translation>
    </message>
    <message>
        <source>%1 closed: more than %2 MiB waited unread for all pages, the most for it</source>
        <translation>%1 已关闭：所有网页共有超过 %2 MiB 的消息未被读取，其中它的最多</translation>
    </message>
    <message>
        <source>Sites</source>
        <translation>网站</translation>
    </message>
    <message>
        <source>Asked to connect:</source>
        <translation>请求连接的网站：</translation>
    </message>
    <message>
        <source>&amp;Allow</source>
        <translation>允许(&amp;A)</translation>
    </message>
    <message>
        <source>Allowed sites:</source>
        <translation>已允许的网站：</translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation>移除(&amp;M)</translation>
    </message>
    <message>
        <source>A site asks to use the fingerprint reader</source>
        <translation>有网站请求使用指纹设备</translation>
    </message>
    <message>
        <source>%1 may not connect. Click here, or use the tray menu, to allow it.</source>
        <translation>%1 未被允许连接。点击此处或使用托盘菜单即可允许。</translation>
    </message>
    <message>
        <source>Pages from %1 may no longer connect</source>
        <translation>已不再允许来自 %1 的网页连接</translation>
    </message>
    <message>
        <source>Pages from %1 may connect now</source>
        <translation>已允许来自 %1 的网页连接</translation>
    </message>
    <message>
        <source>Allow %1</source>
        <translation>允许 %1</translation>
    </message>
    <message>
        <source>The allowed sites were not saved</source>
        <translation>允许的网站未能保存</translation>
    </message>
    <message>
        <source>The allowed sites could not be saved to %1, so this change holds only until quenlith stops. Make that file writable, then make the change again.</source>
        <translation>无法将允许的网站保存到 %1，此次更改仅在 quenlith 停止前有效。请让该文件可写，然后重新进行更改。</translation>
    </message>
    <message>
        <source>%1 (set by the administrator)</source>
        <translation>%1（由管理员设置）</translation>
    </message>
    <message>
        <source>Web pages cannot reach the fingerprint reader</source>
        <translation>网页无法使用指纹设备</translation>
    </message>
    <message>
        <source>Cannot listen on 127.0.0.1:%1 (%2), so web pages cannot reach the fingerprint reader. quenlith tries again every %3 s.</source>
        <translation>无法在 127.0.0.1:%1 上监听（%2），网页无法使用指纹设备。quenlith 每 %3 秒重试一次。</translation>
    </message>
    <message>
        <source>%1 (process %2)</source>
        <translation>%1（进程 %2）</translation>
    </message>
    <message>
        <source>process %1</source>
        <translation>进程 %1</translation>
    </message>
    <message>
        <source>a program of user %1</source>
        <translation>用户 %1 的程序</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>另一个程序</translation>
    </message>
    <message>
        <source>Port %1 on 127.0.0.1 is taken by %2, so web pages cannot reach the fingerprint reader. Close that program (or ask your administrator to move it to another port); quenlith takes the port as soon as it is free.</source>
        <translation>127.0.0.1 上的端口 %1 已被 %2 占用，网页无法使用指纹设备。请关闭该程序（或请管理员让它改用其他端口）；端口一空出，quenlith 就会使用它。</translation>
    </message>
    <message>
        <source>Port %1 is free now: web pages can reach the fingerprint reader.</source>
        <translation>端口 %1 已空出：网页现在可以使用指纹设备。</translation>
    </message>
    <message>
        <source>Web pages can reach the fingerprint reader</source>
        <translation>网页可以使用指纹设备了</translation>
    </message>
    <message>
        <source>&amp;Dismiss</source>
        <translation>忽略(&amp;D)</translation>
    </message>
    <message>
        <source>Not allowed: %1, which is not offered again for %2 minutes</source>
        <translation>未允许 %1，%2 分钟内不再提示该网站</translation>
    </message>
</context>
</TS>
