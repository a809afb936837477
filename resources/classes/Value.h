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
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the value.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The type of the value.
     *
     * @return the type
     */
    int getType();
    /** @brief The unsigned of the value.
     *
     * @return the unsigned
     */
    unsigned long long getUnsigned();
    /** @brief The value as an unsigned number, converted from any number.
     *
     * @return the unsigned number
     */
    unsigned long long getUnsignedNumber();
    /** @brief Sets the unsigned of the value.
     *
     * @param number the message number
     */
    void setUnsigned(unsigned long long number);
    /** @brief The signed of the value.
     *
     * @return the signed
     */
    long long getSigned();
    /** @brief Sets the signed of the value.
     *
     * @param number the message number
     */
    void setSigned(long long number);
    /** @brief The float of the value.
     *
     * @return the float
     */
    double getFloat();
    /** @brief Sets the float of the value.
     *
     * @param number the message number
     */
    void setFloat(double number);
    /** @brief The string of the value.
     *
     * @return the string
     */
    const char *getString();
    /** @brief Sets the string of the value.
     *
     * @param text the text
     */
    void setString(const char *text);
};
