// The results window's dialogs for a results server: what to publish or fetch, the transfer
// with its progress and Отмена, and how it ended.
#pragma once

class QWidget;

// "Опубликовать результаты…": asks for the server and what to send, sends it off the window's
// thread, and says what the server did, offering the published computer's page.
void PublishResultsDialog(QWidget* parent);

// "Загрузить результаты с сервера…": asks for the server, the kind and how many computers,
// downloads them off the window's thread and takes them into the store and Results.bin. True
// when the store took the download.
bool FetchResultsDialog(QWidget* parent);
