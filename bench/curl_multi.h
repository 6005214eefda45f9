// The bare libcurl multi loop the sync benchmarks compare the engine with:
// n transfers on a fixed set of easy handles, each handle taking the next
// transfer as soon as its last one is done.
//
//   CurlMulti loop(16, [](CURL* h) { curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard); });
//   bool ok = loop.Run(urls.size(), [&](CURL* h, size_t i) { curl_easy_setopt(h, CURLOPT_URL, urls[i]); });
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace tessaro::bench {

class CurlMulti {
 public:
  // concurrency easy handles, HTTP/1.1, no proxy, each set up by setup.
  CurlMulti(int concurrency, const std::function<void(CURL*)>& setup) : multi_(curl_multi_init()) {
    for (int i = 0; i < concurrency; ++i) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      setup(h);
      handles_.push_back(h);
    }
  }
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  ~CurlMulti() {
    for (CURL* h : handles_) curl_easy_cleanup(h);
    curl_multi_cleanup(multi_);
  }

  // Runs transfers 0 to n - 1, start(handle, i) setting up transfer i; true
  // when every one ended with 200.
  bool Run(size_t n, const std::function<void(CURL*, size_t)>& start) {
    size_t next = 0, done = 0;
    bool failed = false;
    auto add = [&](CURL* h) {
      start(h, next++);
      curl_multi_add_handle(multi_, h);
    };
    for (CURL* h : handles_) {
      if (next < n) add(h);
    }
    while (done < n && !failed) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* h = msg->easy_handle;
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (msg->data.result != CURLE_OK || code != 200) failed = true;
        curl_multi_remove_handle(multi_, h);
        ++done;
        if (next < n) add(h);
      }
      if (done < n) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    // Handles of a failed run are taken back, so the next run starts clean.
    for (CURL* h : handles_) curl_multi_remove_handle(multi_, h);
    return !failed;
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> handles_;
};

}  // namespace tessaro::bench
