// Value: documentation of the scripting class for the class browser.
#pragma once

/** @brief A value: a number, a floating-point number or a text, with a name.
 *
 * Results hold values; data type scripts make them.
 */
class Value {
public:
    /** @brief The name of the value.
     *
     * The name of the value, as a fixed value shows it in the results; an empty text when it
     * has none.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the value.
     *
     * Names the value; a fixed value's name is what the results show beside a matching value
     * read.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The type of the value.
     *
     * The kind of value it holds now, as a number (an integer, a floating-point number, a
     * text, bytes, or none).
     *
     * @return the type
     */
    int getType();
    /** @brief The unsigned of the value.
     *
     * The value as an unsigned number: numbers convert (a float is cut toward zero), a boolean
     * gives 1 or 0, and a text is read as a decimal number. Bytes and empty values fail.
     *
     * @return the unsigned
     */
    unsigned long long getUnsigned();
    /** @brief The value as an unsigned number, converted from any number.
     *
     * The same as getUnsigned: the value as an unsigned number, converted from any number,
     * boolean or text.
     *
     * @return the unsigned number
     */
    unsigned long long getUnsignedNumber();
    /** @brief Sets the unsigned of the value.
     *
     * Makes the value an unsigned number, whatever it held before.
     *
     * @param number the number
     */
    void setUnsigned(unsigned long long number);
    /** @brief The signed of the value.
     *
     * The value as a signed number: numbers convert (a float is cut toward zero), a boolean
     * gives 1 or 0, and a text is read as a decimal number. Bytes and empty values fail.
     *
     * @return the signed
     */
    long long getSigned();
    /** @brief Sets the signed of the value.
     *
     * Makes the value a signed number, whatever it held before.
     *
     * @param number the number
     */
    void setSigned(long long number);
    /** @brief The float of the value.
     *
     * The value as a floating-point number, converted from an integer, a boolean or a text.
     * Bytes and empty values fail.
     *
     * @return the float
     */
    double getFloat();
    /** @brief Sets the float of the value.
     *
     * Makes the value a floating-point number, whatever it held before.
     *
     * @param number the number
     */
    void setFloat(double number);
    /** @brief The string of the value.
     *
     * The text of a text value; any other kind of value fails.
     *
     * @return the string
     */
    const char *getString();
    /** @brief Sets the string of the value.
     *
     * Makes the value a text, whatever it held before.
     *
     * @param text the text
     */
    void setString(const char *text);
};
