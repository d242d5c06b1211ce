<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>Пакет не установлен</source>
        <translation>Package not installed</translation>
    </message>
    <message>
        <source>Выход из программы</source>
        <translation>Exiting the program</translation>
    </message>
</context>
<context>
    <name>TfmAbout</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Ко-Бревик: Вела</source>
        <translation>Ko-Brevik: Vela</translation>
    </message>
    <message>
        <source>Название продукта:</source>
        <translation>Product name:</translation>
    </message>
    <message>
        <source>Ко-Бревик:Вела</source>
        <translation>Ko-Brevik:Vela</translation>
    </message>
    <message>
        <source>Версия продукта:</source>
        <translation>Product version:</translation>
    </message>
    <message>
        <source>Отдел по продаже услуг</source>
        <translation>Service sales department</translation>
    </message>
    <message>
        <source>Телефон:</source>
        <translation>Phone:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail:</translation>
    </message>
    <message>
        <source>Web:</source>
        <translation>Web:</translation>
    </message>
    <message>
        <source>Линия консультации</source>
        <translation>Consultation line</translation>
    </message>
</context>
<context>
    <name>TfmBanner</name>
    <message>
        <source>Ко-Бревик: Вела</source>
        <translation>Ko-Brevik: Vela</translation>
    </message>
    <message>
        <source>Открыть окно</source>
        <translation>Open the window</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Позвонить</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>Фото собеседника</source>
        <translation>Photo of the other party</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>Ваш Вела:</source>
        <translation>Your Vela:</translation>
    </message>
    <message>
        <source>00:00</source>
        <translation>00:00</translation>
    </message>
    <message>
        <source>Завершить</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>Событие</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>У Вас новое событие:</source>
        <translation>You have a new event:</translation>
    </message>
    <message>
        <source>Закрыть событие</source>
        <translation>Close the event</translation>
    </message>
    <message>
        <source>Связь:</source>
        <translation>Connection:</translation>
    </message>
    <message>
        <source>Звонки</source>
        <translation>Calls</translation>
    </message>
    <message>
        <source>Чат</source>
        <translation>Chat</translation>
    </message>
</context>
<context>
    <name>TfmMainVela_Client</name>
    <message>
        <source>Ко-Бревик: Вела</source>
        <translation>Ko-Brevik: Vela</translation>
    </message>
    <message>
        <source>Баннер</source>
        <translation>Banner</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Рабочее место оператора (свободен)</source>
        <translation>Operator&apos;s workplace (free)</translation>
    </message>
    <message>
        <source>Командный канал недоступен: другие программы не смогут управлять Велой</source>
        <translation>The command channel is unavailable: other programs cannot control Vela</translation>
    </message>
    <message>
        <source>Служба поддержки пользователей</source>
        <translation>User support service</translation>
    </message>
    <message>
        <source>Позвонить</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>Звонки и чат</source>
        <translation>Calls and chat</translation>
    </message>
    <message>
        <source>Фото консультанта</source>
        <translation>Photo of the consultant</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>Ваш Вела:</source>
        <translation>Your Vela:</translation>
    </message>
    <message>
        <source>Код доступа: </source>
        <translation>Access code: </translation>
    </message>
    <message>
        <source>Отказаться</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>Связь:</source>
        <translation>Connection:</translation>
    </message>
    <message>
        <source>Звонки</source>
        <translation>Calls</translation>
    </message>
    <message>
        <source>Чат</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Вход</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>авторизуйтесь</source>
        <translation>sign in</translation>
    </message>
    <message>
        <source>Регистрация</source>
        <translation>Registration</translation>
    </message>
    <message>
        <source>зарегистрируйтесь</source>
        <translation>register</translation>
    </message>
    <message>
        <source>Выйти</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Удаленный доступ</source>
        <translation>Remote access</translation>
    </message>
    <message>
        <source>Услуги</source>
        <translation>Services</translation>
    </message>
    <message>
        <source>Новости и акции</source>
        <translation>News and offers</translation>
    </message>
    <message>
        <source>Статистика обращений</source>
        <translation>Request statistics</translation>
    </message>
    <message>
        <source>Ответить</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>Завершить</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>Не удалось установить пакет дополнительных компонентов Велы.
%1

Программа продолжит работу без удаленного доступа; пакет будет предложен при следующем запуске.</source>
        <translation>The Vela additional components package could not be installed.
%1

The program will continue without remote access; the package will be offered again at the next start.</translation>
    </message>
</context>
<context>
    <name>TfmRemoteControl</name>
    <message>
        <source>Удаленный доступ</source>
        <translation>Remote access</translation>
    </message>
    <message>
        <source>Подтвердить</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Код доступа</source>
        <translation>Access code</translation>
    </message>
</context>
<context>
    <name>TfmSettings</name>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Микрофон</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Динамики</source>
        <translation>Speakers</translation>
    </message>
    <message>
        <source>Громкость</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>50%</source>
        <translation>50%</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Диагностика</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>по умолчанию</source>
        <translation>default</translation>
    </message>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Язык сменится при следующем запуске программы</source>
        <translation>The language changes at the next start of the program</translation>
    </message>
    <message>
        <source>Запускать Велу при входе в систему</source>
        <translation>Start Vela when I log in</translation>
    </message>
    <message>
        <source>Пароль хранится в связке ключей</source>
        <translation>The password is kept in the keyring</translation>
    </message>
    <message>
        <source>Пароль в файле настроек (связка ключей недоступна)</source>
        <translation>The password is in the settings file (no keyring available)</translation>
    </message>
    <message>
        <source>Пароль не хранится</source>
        <translation>The password is not kept</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Показать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Ко-Бревик: Вела</source>
        <translation>Ko-Brevik: Vela</translation>
    </message>
</context>
<context>
    <name>vela::ui::TAccountDialog</name>
    <message>
        <source>Необходимо указать имя.</source>
        <translation>Please enter your name.</translation>
    </message>
    <message>
        <source>Необходимо указать электронную почту.</source>
        <translation>Please enter your e-mail address.</translation>
    </message>
    <message>
        <source>Необходимо указать телефон.</source>
        <translation>Please enter your phone number.</translation>
    </message>
    <message>
        <source>Необходимо указать организацию.</source>
        <translation>Please enter your organisation.</translation>
    </message>
    <message>
        <source>Неизвестная ошибка</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Авторизация</source>
        <translation>Sign-in</translation>
    </message>
    <message>
        <source>Введите логин</source>
        <translation>Enter your login</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Введите пароль</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Автоматически авторизовываться при запуске</source>
        <translation>Sign in automatically at start-up</translation>
    </message>
    <message>
        <source>Войти</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Забыли пароль?</source>
        <translation>Forgot your password?</translation>
    </message>
    <message>
        <source>Регистрация</source>
        <translation>Registration</translation>
    </message>
    <message>
        <source>Программное обеспечение</source>
        <translation>Software</translation>
    </message>
    <message>
        <source>Торговое оборудование</source>
        <translation>Retail equipment</translation>
    </message>
    <message>
        <source>Тип продукта</source>
        <translation>Product type</translation>
    </message>
    <message>
        <source>Наименование</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Рег. номер</source>
        <translation>Reg. number</translation>
    </message>
    <message>
        <source>Удалить продукт</source>
        <translation>Remove the product</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Введите ФИО</source>
        <translation>Enter your full name</translation>
    </message>
    <message>
        <source>Электронная почта</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Введите адрес электронной почты</source>
        <translation>Enter your e-mail address</translation>
    </message>
    <message>
        <source>Телефон</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>Введите номер телефона</source>
        <translation>Enter your phone number</translation>
    </message>
    <message>
        <source>Должность</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Введите должность</source>
        <translation>Enter your position</translation>
    </message>
    <message>
        <source>Организация</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <source>Введите наименование организации</source>
        <translation>Enter the name of your organisation</translation>
    </message>
    <message>
        <source>ИНН</source>
        <translation>Taxpayer ID (INN)</translation>
    </message>
    <message>
        <source>Введите ИНН</source>
        <translation>Enter the taxpayer ID (INN)</translation>
    </message>
    <message>
        <source>КПП</source>
        <translation>Registration reason code (KPP)</translation>
    </message>
    <message>
        <source>Введите КПП</source>
        <translation>Enter the registration reason code (KPP)</translation>
    </message>
    <message>
        <source>Добавление продукта</source>
        <translation>Add a product</translation>
    </message>
    <message>
        <source>Добавить еще</source>
        <translation>Add another</translation>
    </message>
    <message>
        <source>Город</source>
        <translation>City</translation>
    </message>
    <message>
        <source>Введите наименование город</source>
        <translation>Enter the city</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Введите адрес</source>
        <translation>Enter the address</translation>
    </message>
    <message>
        <source>Название торговой точки</source>
        <translation>Name of the outlet</translation>
    </message>
    <message>
        <source>Введите наименование торговой точки</source>
        <translation>Enter the name of the outlet</translation>
    </message>
    <message>
        <source>Рег. номер ОКРА</source>
        <translation>OKRA reg. number</translation>
    </message>
    <message>
        <source>Введите рег. номер ОКРА</source>
        <translation>Enter the OKRA reg. number</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Введите комментарий</source>
        <translation>Enter a comment</translation>
    </message>
    <message>
        <source>Зарегистрироваться</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>Восстановление пароля</source>
        <translation>Password recovery</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Информация пользователя</source>
        <translation>User information</translation>
    </message>
    <message>
        <source>Ваша заявка на регистрацию принята.<byte value="xd"/>
В самое ближайшее время мы направим Вам всю информацию, необходимую для получения доступа к сервису &quot;Ко-Бревик:Вела&quot;.<byte value="xd"/>
<byte value="xd"/>
Пожалуйста, ожидайте поступления письма на указанный в заявке адрес электронной почты.<byte value="xd"/>
<byte value="xd"/>
Если при обработке Вашей заявки у наших менеджеров возникнут вопросы, они свяжутся с Вами по электронной почте или номеру телефона, указанному в заявке.<byte value="xd"/>
<byte value="xd"/>
Спасибо!</source>
        <translation>Your registration request has been accepted.<byte value="xd"/>
Very soon we will send you everything you need to access the &quot;Ko-Brevik:Vela&quot; service.<byte value="xd"/>
<byte value="xd"/>
Please watch for a letter at the e-mail address given in the request.<byte value="xd"/>
<byte value="xd"/>
Should our managers have questions about your request, they will contact you by e-mail or at the phone number given in the request.<byte value="xd"/>
<byte value="xd"/>
Thank you!</translation>
    </message>
    <message>
        <source>Ваша заявка на востановление пароля принята.</source>
        <translation>Your password recovery request has been accepted.</translation>
    </message>
</context>
<context>
    <name>vela::ui::TCoreMessageTexts</name>
    <message>
        <source>Удаленный доступ</source>
        <translation>Remote access</translation>
    </message>
    <message>
        <source>Консультант в настоящее время недоступен.</source>
        <translation>The consultant is not available at the moment.</translation>
    </message>
    <message>
        <source>Код доступа неверен. Уточните код у пользователя и введите его еще раз, затем нажмите &quot;Подтвердить&quot;</source>
        <translation>The access code is wrong. Check the code with the user, type it again and press &quot;Confirm&quot;</translation>
    </message>
    <message>
        <source>Операция невозможна на закрытом источнике.</source>
        <translation>The operation is not possible on a closed source.</translation>
    </message>
    <message>
        <source>Индекс за границами массива.</source>
        <translation>Index out of range.</translation>
    </message>
    <message>
        <source>В режиме фиксированного элемента действие невозможно.</source>
        <translation>The action is not possible in fixed-element mode.</translation>
    </message>
    <message>
        <source>Неверный индекс</source>
        <translation>Invalid index</translation>
    </message>
    <message>
        <source>Тип значения отличается от типа поля.</source>
        <translation>The value&apos;s type differs from the field&apos;s type.</translation>
    </message>
    <message>
        <source>Элемент не принадлежит коллекции.</source>
        <translation>The element does not belong to the collection.</translation>
    </message>
    <message>
        <source>Неподдерживаемый тип данных.</source>
        <translation>Unsupported data type.</translation>
    </message>
    <message>
        <source>Неуказан тип поля</source>
        <translation>The field&apos;s type is not given</translation>
    </message>
    <message>
        <source>Операция не поддерживается.</source>
        <translation>The operation is not supported.</translation>
    </message>
    <message>
        <source>Неверно указано условие в запросе</source>
        <translation>The query&apos;s condition is invalid</translation>
    </message>
    <message>
        <source>Неизвестный тип (Unknown)</source>
        <translation>Unknown type</translation>
    </message>
    <message>
        <source>Объект не указан.</source>
        <translation>No object given.</translation>
    </message>
    <message>
        <source>Звонок</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>Звонок не состоялся: номер не найден</source>
        <translation>The call did not go through: number not found</translation>
    </message>
    <message>
        <source>Звонок не состоялся: занято</source>
        <translation>The call did not go through: busy</translation>
    </message>
    <message>
        <source>Звонок не состоялся: абонент недоступен</source>
        <translation>The call did not go through: not reachable</translation>
    </message>
    <message>
        <source>Звонок не состоялся: нет ответа</source>
        <translation>The call did not go through: no answer</translation>
    </message>
    <message>
        <source>Звонок не состоялся: вызов отклонен</source>
        <translation>The call did not go through: declined</translation>
    </message>
    <message>
        <source>Звонок не состоялся: нет доступа к телефонии</source>
        <translation>The call did not go through: no access to the telephony</translation>
    </message>
    <message>
        <source>Звонок не состоялся: собеседник не принимает звук этого вызова</source>
        <translation>The call did not go through: the other side does not accept this call&apos;s sound</translation>
    </message>
    <message>
        <source>Звонок не состоялся: телефония недоступна</source>
        <translation>The call did not go through: the telephony is unavailable</translation>
    </message>
</context>
<context>
    <name>vela::ui::TFrame_Jabber</name>
    <message>
        <source>Вчера</source>
        <translation>Yesterday</translation>
    </message>
    <message>
        <source>Неделю назад</source>
        <translation>A week ago</translation>
    </message>
    <message>
        <source>Месяц назад</source>
        <translation>A month ago</translation>
    </message>
    <message>
        <source>3 месяца назад</source>
        <translation>3 months ago</translation>
    </message>
    <message>
        <source>Год назад</source>
        <translation>A year ago</translation>
    </message>
    <message>
        <source>Ход передачи</source>
        <translation>Transfer progress</translation>
    </message>
    <message>
        <source>ожидает</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>Сообщение ещё не передано серверу чата</source>
        <translation>The message has not reached the chat server yet</translation>
    </message>
    <message>
        <source>не дошло</source>
        <translation>not delivered</translation>
    </message>
    <message>
        <source>Сообщение не доставлено: получатель недоступен. Оно будет отправлено ещё раз</source>
        <translation>The message was not delivered: the recipient is unavailable. It will be sent again</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Получить</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>Папка</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Открыть папку файлов</source>
        <translation>Open the files folder</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Предварительный просмотр снимка экрана</source>
        <translation>Screenshot preview</translation>
    </message>
    <message>
        <source>Снимок экрана</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Чат доступен только для зарегистрированных пользователей.</source>
        <translation>The chat is available to registered users only.</translation>
    </message>
    <message>
        <source>Пожалуйста, </source>
        <translation>Please </translation>
    </message>
    <message>
        <source>авторизуйтесь</source>
        <translation>sign in</translation>
    </message>
    <message>
        <source>зарегистрируйтесь</source>
        <translation>register</translation>
    </message>
    <message>
        <source> или </source>
        <translation> or </translation>
    </message>
    <message>
        <source>Показать сообщения:</source>
        <translation>Show messages:</translation>
    </message>
    <message>
        <source>Сообщения</source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>Выделить все</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Цитировать</source>
        <translation>Quote</translation>
    </message>
    <message>
        <source>Текст сообщения</source>
        <translation>Message text</translation>
    </message>
    <message>
        <source>Отправить файл</source>
        <translation>Send a file</translation>
    </message>
    <message>
        <source>Сделать и отправить снимок экрана</source>
        <translation>Take and send a screenshot</translation>
    </message>
    <message>
        <source>Снимок области</source>
        <translation>Screen region</translation>
    </message>
    <message>
        <source>Выделить область экрана и отправить её снимок</source>
        <translation>Select a region of the screen and send its picture</translation>
    </message>
    <message>
        <source>Я</source>
        <translation>Me</translation>
    </message>
    <message>
        <source>Файл не отправлен.<byte value="xd"/>
</source>
        <translation>The file was not sent.<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>Передача файла </source>
        <translation>Sending file </translation>
    </message>
    <message>
        <source>Отправка файла отменена</source>
        <translation>Sending the file was cancelled</translation>
    </message>
    <message>
        <source>Получение файла </source>
        <translation>Receiving file </translation>
    </message>
    <message>
        <source>Отправить сообщение (Enter); Shift+Enter начинает новую строку</source>
        <translation>Send the message (Enter); Shift+Enter starts a new line</translation>
    </message>
    <message>
        <source>Выбрать файл на компьютере и передать его консультанту</source>
        <translation>Choose a file on this computer and send it to the consultant</translation>
    </message>
    <message>
        <source>Снять весь экран и отправить снимок консультанту</source>
        <translation>Take a picture of the whole screen and send it to the consultant</translation>
    </message>
    <message>
        <source>Выделить мышью часть экрана и отправить её снимок консультанту</source>
        <translation>Select a part of the screen with the mouse and send its picture to the consultant</translation>
    </message>
    <message>
        <source>Ожидает получения: </source>
        <translation>Waiting to receive: </translation>
    </message>
</context>
<context>
    <name>vela::ui::TFrame_Page</name>
    <message>
        <source>Чтобы увидеть этот раздел,</source>
        <translation>To see this section,</translation>
    </message>
    <message>
        <source>или</source>
        <translation>or</translation>
    </message>
    <message>
        <source>История звонков и сообщений</source>
        <translation>Calls and messages history</translation>
    </message>
</context>
<context>
    <name>vela::ui::THistoryTexts</name>
    <message>
        <source>Звонок завершен. Продолжительность звонка </source>
        <translation>Call ended. Duration: </translation>
    </message>
    <message>
        <source>Звонок завершен</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>Пропущенный звонок</source>
        <translation>Missed call</translation>
    </message>
    <message>
        <source>Звоним на линию продаж</source>
        <translation>Calling the sales line</translation>
    </message>
    <message>
        <source>Звоним консультанту</source>
        <translation>Calling the consultant</translation>
    </message>
    <message>
        <source>Звоним клиенту</source>
        <translation>Calling the customer</translation>
    </message>
    <message>
        <source>Звонит клиент</source>
        <translation>The customer is calling</translation>
    </message>
    <message>
        <source>Звонит консультант</source>
        <translation>The consultant is calling</translation>
    </message>
    <message>
        <source>Завершено ожидание подключения консультанта для удаленного управления</source>
        <translation>Stopped waiting for the consultant to connect for remote control</translation>
    </message>
    <message>
        <source>Завершено удаленное управление</source>
        <translation>Remote control ended</translation>
    </message>
    <message>
        <source>Удаленное управление завершено</source>
        <translation>Remote control ended</translation>
    </message>
    <message>
        <source>Удаленный доступ. Ожидание подключения консультанта</source>
        <translation>Remote access. Waiting for the consultant to connect</translation>
    </message>
    <message>
        <source>Консультант подключился к Вашему компьютеру</source>
        <translation>The consultant connected to your computer</translation>
    </message>
    <message>
        <source>Консультант завершил удаленное управление</source>
        <translation>The consultant ended the remote control</translation>
    </message>
    <message>
        <source>Подключение к компьютеру пользователя установлено</source>
        <translation>Connected to the customer&apos;s computer</translation>
    </message>
    <message>
        <source>Пользователь завершил удаленный доступ</source>
        <translation>The customer ended the remote access</translation>
    </message>
    <message>
        <source>Вас обслуживает консультант</source>
        <translation>You are served by the consultant</translation>
    </message>
    <message>
        <source>Консультант отказался от удаленного доступа</source>
        <translation>The consultant declined remote access</translation>
    </message>
    <message>
        <source>Удаленный доступ отменен пользователем</source>
        <translation>The user cancelled remote access</translation>
    </message>
    <message>
        <source> (время соединения </source>
        <translation> (connected for </translation>
    </message>
    <message>
        <source>Вела</source>
        <translation>Vela</translation>
    </message>
    <message>
        <source>Я</source>
        <translation>Me</translation>
    </message>
    <message>
        <source>Клиент</source>
        <translation>Customer</translation>
    </message>
    <message>
        <source>Консультант</source>
        <translation>Consultant</translation>
    </message>
    <message>
        <source>Загрузка отменена.</source>
        <translation>Download cancelled.</translation>
    </message>
    <message>
        <source>Загрузка прервана: </source>
        <translation>Download cut short: </translation>
    </message>
    <message>
        <source>Сервер не предложил файл обновления.</source>
        <translation>The server offered no update file.</translation>
    </message>
    <message>
        <source>Ключ проверки обновлений не задан или неверен.</source>
        <translation>The update verification key is missing or invalid.</translation>
    </message>
    <message>
        <source>Обновление не подписано.</source>
        <translation>The update is not signed.</translation>
    </message>
    <message>
        <source>Подпись обновления не прошла проверку.</source>
        <translation>The update&apos;s signature did not verify.</translation>
    </message>
    <message>
        <source>Не удалось сохранить обновление: </source>
        <translation>Could not save the update: </translation>
    </message>
    <message>
        <source>получено %1 из %2 байт.</source>
        <translation>received %1 of %2 bytes.</translation>
    </message>
    <message>
        <source>Звонок не состоялся: номер не найден</source>
        <translation>The call did not go through: number not found</translation>
    </message>
    <message>
        <source>Звонок не состоялся: занято</source>
        <translation>The call did not go through: busy</translation>
    </message>
    <message>
        <source>Звонок не состоялся: абонент недоступен</source>
        <translation>The call did not go through: not reachable</translation>
    </message>
    <message>
        <source>Звонок не состоялся: нет ответа</source>
        <translation>The call did not go through: no answer</translation>
    </message>
    <message>
        <source>Звонок не состоялся: вызов отклонен</source>
        <translation>The call did not go through: declined</translation>
    </message>
    <message>
        <source>Звонок не состоялся: нет доступа к телефонии</source>
        <translation>The call did not go through: no access to the telephony</translation>
    </message>
    <message>
        <source>Звонок не состоялся: собеседник не принимает звук этого вызова</source>
        <translation>The call did not go through: the other side does not accept this call&apos;s sound</translation>
    </message>
    <message>
        <source>Звонок не состоялся: телефония недоступна</source>
        <translation>The call did not go through: the telephony is unavailable</translation>
    </message>
    <message>
        <source>Звонок не состоялся: </source>
        <translation>The call did not go through: </translation>
    </message>
</context>
<context>
    <name>vela::ui::TInfoFrame</name>
    <message>
        <source> доступны только для зарегистрированных пользователей.</source>
        <translation> are available to registered users only.</translation>
    </message>
    <message>
        <source>Пожалуйста, </source>
        <translation>Please </translation>
    </message>
    <message>
        <source>авторизуйтесь</source>
        <translation>sign in</translation>
    </message>
    <message>
        <source> или </source>
        <translation> or </translation>
    </message>
    <message>
        <source>зарегистрируйтесь</source>
        <translation>register</translation>
    </message>
    <message>
        <source>Услуги</source>
        <translation>Services</translation>
    </message>
    <message>
        <source>Для подключения/отключения услуги</source>
        <translation>To subscribe to or cancel a service</translation>
    </message>
    <message>
        <source>отправьте запрос на эл. почту</source>
        <translation>send a request by e-mail to</translation>
    </message>
    <message>
        <source>или</source>
        <translation>or</translation>
    </message>
    <message>
        <source>Вела</source>
        <translation>Vela</translation>
    </message>
    <message>
        <source>Управление услугами</source>
        <translation>Managing services</translation>
    </message>
    <message>
        <source>Позвонить</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Стоимость</source>
        <translation>Price</translation>
    </message>
    <message>
        <source>Срок действия</source>
        <translation>Valid</translation>
    </message>
    <message>
        <source>Завершить</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>Список инцидентов</source>
        <translation>Incidents</translation>
    </message>
    <message>
        <source>Сводная статистика за период</source>
        <translation>Summary for a period</translation>
    </message>
    <message>
        <source>Начало периода</source>
        <translation>Start of the period</translation>
    </message>
    <message>
        <source>Конец периода</source>
        <translation>End of the period</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Тема</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Услуга/объект</source>
        <translation>Service/object</translation>
    </message>
    <message>
        <source>Длит.</source>
        <translation>Dur.</translation>
    </message>
    <message>
        <source>Звонки</source>
        <translation>Calls</translation>
    </message>
    <message>
        <source>Сообщения
вход</source>
        <translation>Messages
in</translation>
    </message>
    <message>
        <source>
исход</source>
        <translation>
out</translation>
    </message>
    <message>
        <source>Удален.
подключ.</source>
        <translation>Remote
sessions</translation>
    </message>
    <message>
        <source>Обращения
создано</source>
        <translation>Requests
opened</translation>
    </message>
    <message>
        <source>
завершено</source>
        <translation>
closed</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Вопрос</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>Ответ</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>Услуга: </source>
        <translation>Service: </translation>
    </message>
    <message>
        <source>Инициатор: </source>
        <translation>Opened by: </translation>
    </message>
    <message>
        <source>Объект: </source>
        <translation>Object: </translation>
    </message>
    <message>
        <source>Исполнитель: </source>
        <translation>Assignee: </translation>
    </message>
    <message>
        <source>Новости и акции</source>
        <translation>News and offers</translation>
    </message>
    <message>
        <source>  Новости и акции</source>
        <translation>  News and offers</translation>
    </message>
    <message>
        <source>Текст новости</source>
        <translation>News text</translation>
    </message>
    <message>
        <source>Звонки не доступны</source>
        <translation>Calls are not available</translation>
    </message>
</context>
<context>
    <name>vela::ui::TPagesText</name>
    <message>
        <source>Менее 1 часа назад</source>
        <translation>Less than an hour ago</translation>
    </message>
    <message>
        <source>1 час назад</source>
        <translation>An hour ago</translation>
    </message>
    <message>
        <source>Сегодня</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>Вчера</source>
        <translation>Yesterday</translation>
    </message>
    <message>
        <source>Неограничен</source>
        <translation>Unlimited</translation>
    </message>
    <message>
        <source>с </source>
        <translation>from </translation>
    </message>
    <message>
        <source>по </source>
        <translation>to </translation>
    </message>
    <message>
        <source> руб.</source>
        <translation> RUB</translation>
    </message>
    <message>
        <source>Звонок клиенту</source>
        <translation>Call to the customer</translation>
    </message>
    <message>
        <source>Вы подключились к компьютеру клиента</source>
        <translation>You connected to the customer&apos;s computer</translation>
    </message>
    <message>
        <source>Вы завершили удаленное управление</source>
        <translation>You ended the remote control</translation>
    </message>
    <message>
        <source>Клиент завершил удаленное управление</source>
        <translation>The customer ended the remote control</translation>
    </message>
    <message>
        <source>Клиент отменил удаленный доступ до подключения</source>
        <translation>The customer cancelled remote access before it connected</translation>
    </message>
</context>
<context>
    <name>vela::ui::TScreenRegionPicker</name>
    <message>
        <source>Выделите область экрана</source>
        <translation>Select a region of the screen</translation>
    </message>
    <message>
        <source>Выделите область мышью. Esc — отмена.</source>
        <translation>Drag with the mouse to select a region. Esc cancels.</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmBanner</name>
    <message>
        <source>Скрыть</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Завершить</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>Ваш клиент:</source>
        <translation>Your customer:</translation>
    </message>
    <message>
        <source>Ваш Вела:</source>
        <translation>Your Vela:</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmDiagnostics</name>
    <message>
        <source>Версия:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Версия компонент:</source>
        <translation>Components version:</translation>
    </message>
    <message>
        <source>Логин:</source>
        <translation>Login:</translation>
    </message>
    <message>
        <source>Идентификатор:</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>Версия ОС:</source>
        <translation>OS version:</translation>
    </message>
    <message>
        <source>Диск:</source>
        <translation>Disk:</translation>
    </message>
    <message>
        <source>ОЗУ:</source>
        <translation>RAM:</translation>
    </message>
    <message>
        <source>Внешний IP:</source>
        <translation>External IP:</translation>
    </message>
    <message>
        <source>Внутренний IP:</source>
        <translation>Internal IP:</translation>
    </message>
    <message>
        <source>Сервер авторизации:</source>
        <translation>Authorization server:</translation>
    </message>
    <message>
        <source>Сервер VOIP:</source>
        <translation>VoIP server:</translation>
    </message>
    <message>
        <source>Сервер XMPP:</source>
        <translation>XMPP server:</translation>
    </message>
    <message>
        <source>Сервер передачи файлов:</source>
        <translation>File transfer server:</translation>
    </message>
    <message>
        <source>Сервер VNC:</source>
        <translation>VNC server:</translation>
    </message>
    <message>
        <source>Сохранить в файл</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <source>Диагностика</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>Доступность серверов</source>
        <translation>Server availability</translation>
    </message>
    <message>
        <source>Доступен</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>Авторизован</source>
        <translation>Signed in</translation>
    </message>
    <message>
        <source>Проверка серверов...</source>
        <translation>Checking servers...</translation>
    </message>
    <message>
        <source>Отправить на ЛК</source>
        <translation>Send to personal account</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>пользователь по умолчанию</source>
        <translation>default user</translation>
    </message>
    <message>
        <source>не настроен</source>
        <translation>not configured</translation>
    </message>
    <message>
        <source>нет обмена</source>
        <translation>no exchange</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmMainVela_Client</name>
    <message>
        <source>Подключиться к клиенту</source>
        <translation>Connect to the customer</translation>
    </message>
    <message>
        <source>Завершить работу с клиентом</source>
        <translation>Finish with the customer</translation>
    </message>
    <message>
        <source>Позвонить</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>Отказаться</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>Услуги</source>
        <translation>Services</translation>
    </message>
    <message>
        <source>Статистика обращений</source>
        <translation>Request statistics</translation>
    </message>
    <message>
        <source>Чат</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Завершить</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>Ваш экран показан консультанту: </source>
        <translation>Your screen is shown to the consultant: </translation>
    </message>
    <message>
        <source>Код удаленного доступа: </source>
        <translation>Remote access code: </translation>
    </message>
    <message>
        <source>Ваш клиент:</source>
        <translation>Your customer:</translation>
    </message>
    <message>
        <source>Ваш Вела:</source>
        <translation>Your Vela:</translation>
    </message>
    <message>
        <source>Рабочее место оператора (свободен)</source>
        <translation>Operator&apos;s workplace (free)</translation>
    </message>
    <message>
        <source>Рабочее место оператора (подключен к %1)</source>
        <translation>Operator&apos;s workplace (connected to %1)</translation>
    </message>
    <message>
        <source>Удаленный доступ</source>
        <translation>Remote access</translation>
    </message>
    <message>
        <source>Завершить доступ</source>
        <translation>End the access</translation>
    </message>
    <message>
        <source>Подпись или содержимое пакета не прошли проверку.</source>
        <translation>The package signature or contents failed verification.</translation>
    </message>
    <message>
        <source>Пакет не удалось распаковать.</source>
        <translation>The package could not be unpacked.</translation>
    </message>
    <message>
        <source>Рабочее место оператора (подключен к клиенту)</source>
        <translation>Operator&apos;s workplace (connected to a customer)</translation>
    </message>
    <message>
        <source>Не отправлено сообщений: %1 (чат недоступен). Они будут отправлены при следующем входе в программу.</source>
        <translation>Messages not sent: %1 (the chat is unavailable). They will be sent the next time you sign in.</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmRemoteControl</name>
    <message>
        <source>Пользователь готов предоставить удаленный доступ к своему компьютеру. Для получения удаленного доступа нажмите &quot;Подтвердить&quot;</source>
        <translation>The user is ready to give remote access to his computer. To get remote access, press &quot;Confirm&quot;</translation>
    </message>
    <message>
        <source>Для предоставления удаленного доступа к Вашему компьютеру сообщите консультанту код доступа и нажмите &quot;Подтердить&quot;.</source>
        <translation>To give remote access to your computer, tell the consultant the access code and press &quot;Confirm&quot;.</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmSettings</name>
    <message>
        <source>Как в системе</source>
        <translation>As in the system</translation>
    </message>
</context>
<context>
    <name>vela::ui::TfmUpdate</name>
    <message>
        <source>КБ. получено</source>
        <translation>KB received</translation>
    </message>
    <message>
        <source>Обновление</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Доступно обновление. Нажмите &quot;Обновить&quot; для автоматического скачивания и обновления.</source>
        <translation>An update is available. Press &quot;Update&quot; to download and install it automatically.</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Не удалось выполнить обновление</source>
        <translation>The update failed</translation>
    </message>
    <message>
        <source>Ключ проверки обновлений не задан или неверен.</source>
        <translation>The update verification key is missing or invalid.</translation>
    </message>
    <message>
        <source>Пакет не подписан.</source>
        <translation>The package is not signed.</translation>
    </message>
    <message>
        <source>Подпись пакета не прошла проверку.</source>
        <translation>The package signature failed verification.</translation>
    </message>
    <message>
        <source>Доступен пакет данных версии %1 для удаленного доступа. Нажмите &quot;Обновить&quot;, чтобы скачать и установить его.</source>
        <translation>The data package version %1 for remote access is available. Press &quot;Update&quot; to download and install it.</translation>
    </message>
    <message>
        <source>Без пакета консультант не сможет подключиться к Вашему экрану.</source>
        <translation>Without the package the consultant cannot connect to your screen.</translation>
    </message>
    <message>
        <source>Сервер не принимает эту версию программы: без обновления вход невозможен.</source>
        <translation>The server no longer accepts this version of the program: signing in is not possible without the update.</translation>
    </message>
    <message>
        <source>Установлена версия %1. </source>
        <translation>Installed version: %1. </translation>
    </message>
    <message>
        <source>✕ закрывает программу без пакета; он будет предложен при следующем запуске.</source>
        <translation>✕ closes the program without the package; it will be offered at the next start.</translation>
    </message>
    <message>
        <source>✕ закрывает программу без обновления.</source>
        <translation>✕ closes the program without updating it.</translation>
    </message>
    <message>
        <source>Загрузка прервалась, файл обновления получен не полностью. Нажмите &quot;Повторить&quot; в окне обновления, чтобы загрузить его снова.</source>
        <translation>The download broke off and the update file is incomplete. Press &quot;Retry&quot; in the update window to download it again.</translation>
    </message>
    <message>
        <source>Загруженный файл не прошел проверку подписи и не установлен: он поврежден или подменен, повторная загрузка с того же сервера не поможет.</source>
        <translation>The downloaded file failed the signature check and was not installed: it is damaged or was replaced, and downloading it again from the same server will not help.</translation>
    </message>
    <message>
        <source>По окончанию загрузки установите пакет командой &quot;sudo apt install ./vela-client_&lt;версия&gt;_amd64.deb&quot;.</source>
        <translation>When the download has finished, install the package with &quot;sudo apt install ./vela-client_&lt;version&gt;_amd64.deb&quot;.</translation>
    </message>
    <message>
        <source>По окончанию загрузки запустите файл Vela_Setup и следуйте инструкциям пошагового помощника.</source>
        <translation>When the download has finished, run Vela_Setup and follow the steps of the wizard.</translation>
    </message>
    <message>
        <source>Не удалось выполнить обновление.</source>
        <translation>The update failed.</translation>
    </message>
    <message>
        <source>Не удалось выполнить автоматическое обновление программного обеспечения Велы.</source>
        <translation>The automatic update of the Vela software failed.</translation>
    </message>
    <message>
        <source>Для обновления вручную скачайте файл установки с сайта КоБревик по ссылке ниже и выполните обновление вручную.</source>
        <translation>To update by hand, download the setup file from the KoBrevik web site by the link below and carry out the update yourself.</translation>
    </message>
    <message>
        <source>Приносим свои извинения за доставленные неудобства.</source>
        <translation>We apologise for the inconvenience.</translation>
    </message>
    <message>
        <source> из %1 КБ</source>
        <translation> of %1 KB</translation>
    </message>
    <message>
        <source>Загрузка остановилась: за %1 с не пришло данных.</source>
        <translation>The download stalled: no data arrived for %1 s.</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>%1 МБ</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 КБ</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>Предлагается обновление (%1).</source>
        <translation>An update is offered (%1).</translation>
    </message>
    <message>
        <source>Предлагается версия %1 (%2).</source>
        <translation>Version %1 is offered (%2).</translation>
    </message>
    <message>
        <source>Сервер не принимает установленную версию %1: без обновления вход невозможен.</source>
        <translation>The server does not accept the installed version %1: you cannot sign in without the update.</translation>
    </message>
</context>
</TS>
