/*
 * Fixed HTML pages for the three final outcomes of a browser sign-in, with the content type they
 * are sent under. Each page is a complete document with inline styles. It loads no script, image
 * or other resource, so the browser fetches nothing more from the loopback server once the page is
 * shown. Each page is a string_view over a literal, so it can be sent as a response body without
 * being built at run time.
 */
#pragma once

// The pages the browser shows once the service has sent it back to the client. They
// are final: the user returns to the tray, so the page carries no script or link.

#include <string_view>

namespace corvane::auth {

// The charset here matches the meta tag in each page, so the text renders the same whether the
// browser goes by the header or by the markup.
inline constexpr std::string_view RESULT_PAGE_CONTENT_TYPE = "text/html; charset=utf-8";

// The three pages share one stylesheet and differ only in their title, heading and message.
inline constexpr std::string_view SIGNED_IN_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane · 已登录</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0c0e1a;color:#e9eef9;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}main{text-align:center}h1{font-size:18px;margin:0 0 8px}p{font-size:14px;color:#9aa3b8;margin:0}</style></head>\n"
    "<body><main><h1>已登录 Corvane Desktop</h1><p>可以关闭此页面，返回菜单栏。</p></main></body></html>";

inline constexpr std::string_view CANCELLED_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane · 已取消</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0c0e1a;color:#e9eef9;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}main{text-align:center}h1{font-size:18px;margin:0 0 8px}p{font-size:14px;color:#9aa3b8;margin:0}</style></head>\n"
    "<body><main><h1>已取消</h1><p>未授权 Corvane Desktop。</p></main></body></html>";

// Its message sends the user back to the menu bar, where the sign-in starts again.
inline constexpr std::string_view FAILED_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvane · 登录失败</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0c0e1a;color:#e9eef9;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}main{text-align:center}h1{font-size:18px;margin:0 0 8px}p{font-size:14px;color:#9aa3b8;margin:0}</style></head>\n"
    "<body><main><h1>登录失败</h1><p>请回到菜单栏重试。</p></main></body></html>";

}  // namespace corvane::auth
